// The tree on a FAT volume as the tree files of an archive read it
// (tree_files.h): directories listed and files read from the image, never
// written; the archive itself goes to the host's tree files.
#pragma once

#include <memory>

#include "platform/fat_image.h"
#include "platform/fat_volume.h"
#include "platform/tree_files.h"

namespace platform {

std::unique_ptr<TreeFiles> make_fat_tree_files(TreeFiles& host,
                                               std::unique_ptr<fat::ImageBytes> image,
                                               std::unique_ptr<fat::Volume> volume);

}  // namespace platform
