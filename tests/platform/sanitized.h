// KIPPA_SANITIZED is 1 in a build under AddressSanitizer or
// ThreadSanitizer, whose runtime reserves more address space than the
// tests' limits leave.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIPPA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIPPA_SANITIZED 1
#endif
#endif
