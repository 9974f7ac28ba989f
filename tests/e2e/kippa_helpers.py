"""What the end-to-end tests of kippa share: the program and its texts, the
name mapping and the file times computed here as independent oracles, an
archive builder, runs on the command line and in a scratch area with an
extraction directory and a sentinel beside it, tree snapshots, runs both
ways (worker threads and one thread) that must agree, and the means of
putting the system in the way (small disks, another user, a terminal,
signals).

No test lives here, so a module that imports it runs no test twice.
"""

import calendar
import fcntl
import functools
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time

import tarblocks

HERE = os.path.dirname(os.path.abspath(__file__))
KIPPA = os.environ.get("KIPPA") or os.path.join(
    HERE, "..", "..", "build", "extractor", "kippa")
TIMEOUT = 60

BANNER = b"Tape Archiver 1.0\n"
# A time zone far from UTC: a program that packs or unpacks file times in
# local time instead of universal time gets every time wrong by 5.5 hours.
KIPPA_ENV = dict(os.environ, TZ="KIP-5:30", LC_ALL="C")

DROPPED = set(b"*+=|\\[]:;\"'<>,./?")
DOS_EPOCH = calendar.timegm((1980, 1, 1, 0, 0, 0))

# The user that runs kippa where a test needs one without privileges.
NOBODY = 65534


def require_kippa(test):
    if not os.access(KIPPA, os.X_OK):
        test.skipTest("kippa binary not found at %s (set KIPPA)" % KIPPA)


@functools.lru_cache(maxsize=None)
def sanitized():
    """Whether kippa is built with AddressSanitizer or ThreadSanitizer,
    whose runtime reserves more address space than a tight limit leaves."""
    with open(KIPPA, "rb") as f:
        binary = f.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


# ------------------------------------------------------------------- texts

def summary(count):
    return b"\nprocessed %d file(s).\n" % count


def dos_error(text):
    """The line that ends a run on a system error, from its text (bytes) or
    its errno."""
    if isinstance(text, int):
        text = os.strerror(text).encode()
    return b"DOS Error: " + text + b"\n"


def cannot_open(name):
    return b"kippa: cannot open the archive %s\n" % name


def cannot_read(name):
    return b"kippa: cannot read the archive %s\n" % name


def cannot_create_map(name):
    return b"kippa: cannot create the map file %s\n" % name


def cannot_write_map(name):
    return b"kippa: cannot write the map file %s\n" % name


def cannot_make_dir(path):
    """Before the DOS Error line of a directory that could not be made or
    entered; `path` is its mapped path with a backslash after each name."""
    return b"kippa: cannot make or enter the directory %s\n" % path


def cannot_create(name, mapped):
    return b"kippa: %s: cannot create its file %s\n" % (name, mapped)


def cannot_write(name, mapped):
    return b"kippa: %s: cannot write its file %s\n" % (name, mapped)


def not_83(name, mapped):
    return b"kippa: %s: its DOS name %s is no valid 8.3 name\n" % (name, mapped)


def stopped_by_key(count):
    return stopped_by(b"a key", count)


def stopped_by(what, count):
    """The line of a run that a key or a signal (b"SIGINT") ended before the end."""
    return (b"kippa: stopped by %s after %d members; the rest of the archive "
            b"was not read\n" % (what, count))


def interrupted(name=None):
    """What the first interrupt writes: the member in hand, or none."""
    if name is None:
        return b"kippa: interrupted; interrupt again to stop at once\n"
    return b"kippa: interrupted; finishing %s, interrupt again to stop at once\n" % name


def not_tar(name, compression=None, other=None):
    """The refusal of a first block; `other` ("ar", "zip") adds the hint for
    an archive of that kind."""
    text = b"kippa: %s does not look like a tar archive" % name
    if compression:
        text += b": it is %s data, which kippa does not read" % compression
    text += b"\n"
    if other == "ar":
        text += (b"kippa: %s is an ar archive (a Debian package?): its files are in data.tar.*, "
                 b"which kippa reads: ar x %s\n" % (name, name))
    elif other == "zip":
        text += b"kippa: %s is a zip archive, which kippa does not read\n" % name
    return text


def drive(part):
    return b'kippa: removing drive part "%s" from member names\n' % part


def leading(sep):
    return b'kippa: removing leading "%s" from member names\n' % sep


def climbs(name):
    return b"kippa: skipping %s: it climbs out of the extraction directory\n" % name


def names_no_file(name):
    return b"kippa: skipping %s: it names no file\n" % name


def too_long(name):
    return (b"kippa: skipping %s: its mapped path is longer than 255 "
            b"characters\n" % name)


def warning_lines(test, run):
    """The warning lines of a run that ended with its summary, and the
    summary line."""
    test.assertTrue(run.stderr.startswith(BANNER), run.describe())
    body = run.stderr[len(BANNER):]
    lines = body.split(b"\n")
    # The summary "\nprocessed %ld file(s).\n" leaves an empty line, the
    # summary and an empty tail.
    test.assertEqual(lines[-3], b"", run.describe())
    return [line + b"\n" for line in lines[:-3]], lines[-2] + b"\n"


# ----------------------------------------------------------------- oracles

def map_component(limit, component):
    """The mapped name of one path component (bytes), computed here from the
    rules of the name mapping, independently of the program."""
    if component in (b".", b".."):
        return component
    checksum = sum(b - 256 if b >= 128 else b for b in component) & 0xFFFF
    kept = bytearray()
    for b in component:
        if len(kept) >= limit:
            break
        if b not in DROPPED:
            kept.append(b)
    return bytes(kept) + b".%03X" % checksum


def is_83(mapped):
    """Whether a mapped name is one that DOS can use: at most 8 characters,
    a full stop and at most 3 more, no blank, control or non-ASCII byte."""
    if mapped in (b".", b".."):
        return True
    base, stop, ext = mapped.partition(b".")
    return (0 < len(base) <= 8 and len(ext) <= 3 and b"." not in ext
            and all(0x20 < b < 0x7F and b not in b'"*+,/:;<=>?[\\]|'
                    for b in base + ext))


def dos_name_warnings(members, dir_name_length=8):
    """The 8.3 warnings that extracting `members` gives, once per component
    in the run: (name, mapped path) pairs, or plain relative names whose
    mapped path is computed here."""
    warned = set()
    lines = []
    for member in members:
        if isinstance(member, tuple):
            name, path = member
        else:
            name, path = member, mapped_path(member, dir_name_length)
        at = b""
        for part in path.split(b"\\"):
            if not part:
                continue
            at += part + b"\\"
            if not is_83(part) and at not in warned:
                warned.add(at)
                lines.append(not_83(name, part))
    return lines


def without_83_warnings(lines):
    return [line for line in lines if not line.endswith(b" is no valid 8.3 name\n")]


def mapped_path(name, dir_name_length=8):
    """The mapped path of a plain relative member name (no drive part, no
    leading separator, no ".."), as the map file shows it."""
    parts = [p for p in name.replace(b"\\", b"/").split(b"/") if p]
    if name.endswith(b"/"):
        return b"".join(map_component(dir_name_length, p) + b"\\" for p in parts)
    dirs, base = parts[:-1], parts[-1]
    return (b"".join(map_component(dir_name_length, p) + b"\\" for p in dirs)
            + map_component(8, base))


def dos_time(mtime):
    """The file time that a member time becomes: its universal calendar time
    with the seconds rounded down to even, limited to the DOS range (a member
    from before 1980 gets 1980-01-01 00:00:00). The header time is read as an
    unsigned 32-bit count."""
    mtime &= 0xFFFFFFFF
    return max(DOS_EPOCH, mtime - mtime % 2)


# ---------------------------------------------------------------- archives

class Member:
    """One archive member for `build_archive`. A name ending in "/" is a
    directory; a non-empty link makes a symbolic-link member."""

    def __init__(self, name, data=b"", link=b"", mtime=726241510, mode=0o644,
                 hard=False):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.data = data
        self.link = link if isinstance(link, bytes) else link.encode()
        self.mtime = mtime
        self.mode = mode
        self.hard = hard

    @property
    def is_link(self):
        return bool(self.link)

    @property
    def is_directory(self):
        return self.name.endswith(b"/")


def build_archive(members):
    """A ustar archive of the members, names stored byte for byte."""
    parts = []
    for m in members:
        fields = dict(mtime=m.mtime, mode=m.mode, uname=b"kippa",
                      gname=b"kippa")
        if m.is_link:
            parts.append(tarblocks.header(
                name=m.name, linkname=m.link,
                typeflag=b"1" if m.hard else b"2", **fields))
        elif m.is_directory:
            fields["mode"] = 0o755
            parts.append(tarblocks.header(name=m.name, typeflag=b"5", **fields))
        else:
            parts.append(tarblocks.member(m.name, m.data, **fields))
    return tarblocks.archive(*parts)


def byte_pattern(size, seed=0):
    """`size` bytes that repeat only after many blocks, so that data written
    to the wrong place or in the wrong order shows."""
    return bytes((i * 7 + seed + i // 251) & 0xFF for i in range(size))


def expected_stdout(members):
    """The output stream of `kippa x`: per member a line feed, "LK " for a
    link, "c " and the progress mark; one more line feed for the end block."""
    return b"".join(b"\n" + (b"LK " if m.is_link else b"") + b"c ."
                    for m in members) + b"\n"


def map_text(lines):
    """Map file bytes from (archive path, mapped path) pairs."""
    return b"".join(a + b" " + p + b"\r\n" for a, p in lines)


class Start:
    """In an expected tree or map: bytes of which only a start was written,
    at least one byte and not all of them."""

    def __init__(self, whole):
        self.whole = whole

    def __eq__(self, got):
        return (isinstance(got, bytes) and 0 < len(got) < len(self.whole)
                and self.whole.startswith(got))

    def __repr__(self):
        return "Start(of %d bytes %r...)" % (len(self.whole), self.whole[:16])


# -------------------------------------------------------------------- runs

def run(args, cwd, **options):
    """Runs kippa with `args` (str or bytes) in `cwd`, in a session of its
    own so that it has no controlling terminal; the CompletedProcess."""
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([KIPPA, *args], cwd=cwd, timeout=TIMEOUT,
                          start_new_session=True, **options)


def snapshot(top):
    """Everything under `top`, symbolic links not followed: relative path ->
    ("d",), ("f", content, mtime_ns) or ("l", target)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top).encode("utf-8", "surrogateescape")
            st = os.lstat(path)
            if os.path.islink(path):
                tree[rel] = ("l", os.fsencode(os.readlink(path)))
            elif os.path.isdir(path):
                tree[rel] = ("d",)
            else:
                with open(path, "rb") as f:
                    tree[rel] = ("f", f.read(), st.st_mtime_ns)
    return tree


def contents(tree):
    """The tree without file times: path -> "d", file bytes or ("l", target)."""
    return {p: (v[1] if v[0] == "f" else v[0] if v[0] == "d" else v)
            for p, v in tree.items()}


def read_map(path):
    """The bytes of the map file, None where there is none."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Run:
    def __init__(self, status, stdout, stderr, map_bytes, tree):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.map = map_bytes
        self.tree = tree

    def describe(self):
        return "status %r\nstdout %r\nstderr %r\nmap %r" % (
            self.status, self.stdout, self.stderr, self.map)


class Workspace:
    """A scratch root holding the extraction directory `x` (the run's current
    directory), a sentinel directory beside it, the archive and the map file.
    `check_outside` asserts that nothing but the map changed outside `x`."""

    def __init__(self, test):
        self.test = test
        self.root = tempfile.mkdtemp(prefix="kippa-x-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.x = os.path.join(self.root, "x")
        os.mkdir(self.x)
        sentinel = os.path.join(self.root, "sentinel")
        os.makedirs(os.path.join(sentinel, "etc.13C"))
        with open(os.path.join(sentinel, "x.078"), "wb") as f:
            f.write(b"sentinel")
        self.archive = os.path.join(self.root, "a.tar")
        self.map = os.path.join(self.root, "map.txt")
        self.mark()

    def mark(self):
        """Takes the state outside `x` that `check_outside` compares with;
        call it again after a test has put things of its own outside."""
        self.before = self._outside()

    def _outside(self):
        tree = snapshot(self.root)
        return {p: v for p, v in tree.items()
                if not (p == b"x" or p.startswith(b"x/")
                        or p in (b"map.txt", b"a.tar"))}

    def write_archive(self, data):
        with open(self.archive, "wb") as f:
            f.write(data)

    def run(self, data=None, options="x", map_path=None, preexec_fn=None,
            user=None, stdout=subprocess.PIPE, timeout=120, env=None,
            through_pipe=False):
        """Runs `kippa <options> g <map> f <archive>` in `x`, in `env`
        (KIPPA_ENV when not given). With `stdout` given (an open file), the
        output stream goes there and the Run's stdout is None. With
        `through_pipe`, the archive comes through a pipe, whose bytes can
        only be read in order, instead of from its file."""
        if data is not None:
            self.write_archive(data)
        map_path = map_path or self.map
        archive = self.archive
        given = dict(stdin=subprocess.DEVNULL)
        if through_pipe:
            with open(self.archive, "rb") as f:
                given = dict(input=f.read())
            archive = "/dev/stdin"
        argv = [KIPPA, options, "g", map_path, "f", archive]
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                    "--clear-groups"] + argv
        proc = subprocess.run(argv, cwd=self.x, env=KIPPA_ENV if env is None else env,
                              stdout=stdout, stderr=subprocess.PIPE,
                              preexec_fn=preexec_fn, timeout=timeout, **given)
        return Run(proc.returncode, proc.stdout, proc.stderr,
                   read_map(map_path), snapshot(self.x))

    def check_outside(self, run=None):
        self.test.assertEqual(self._outside(), self.before,
                              "something changed outside the extraction "
                              "directory\n" + (run.describe() if run else ""))


def mapped_entries_exist(test, x, map_bytes, names, run):
    """Every mapped path of the map names what was really made under `x`:
    a directory for a path ending in a backslash, a regular file otherwise.
    `names` are the archive names in order, to split each line exactly."""
    lines = map_bytes.split(b"\r\n")
    test.assertEqual(lines[-1], b"", run.describe())
    lines = lines[:-1]
    test.assertEqual(len(lines), len(names), run.describe())
    for name, line in zip(names, lines):
        test.assertTrue(line.startswith(name + b" "), (name, line))
        mapped = line[len(name) + 1:]
        test.assertTrue(mapped, "empty mapped path for %r" % name)
        test.assertFalse(mapped.startswith((b"\\", b"/")), mapped)
        test.assertNotIn(b":", mapped)
        path = os.path.join(os.fsencode(x), mapped.replace(b"\\", b"/"))
        test.assertFalse(os.path.islink(path), mapped)
        if mapped.endswith(b"\\"):
            test.assertTrue(os.path.isdir(path), "%r: no directory" % mapped)
        else:
            test.assertTrue(os.path.isfile(path), "%r: no file" % mapped)


# ------------------------------------------------------------- both ways

def threads_env(threads):
    """KIPPA_ENV with KIPPA_THREADS set to `threads`; None: unset, so that
    kippa runs as by default whatever the tests were started with."""
    env = dict(KIPPA_ENV)
    env.pop("KIPPA_THREADS", None)
    if threads is not None:
        env["KIPPA_THREADS"] = str(threads)
    return env


def settled(tree, since_ns):
    """The tree with the times of files dated during the run (those whose
    time the run did not set: a write or the archive failed) made equal."""
    return {path: (entry[0], entry[1], "now" if entry[2] >= since_ns else entry[2])
            if entry[0] == "f" else entry
            for path, entry in tree.items()}


def both_ways(test, data, set_up=None, through_pipe=False, preexec_fn=None, threads=None,
              options="x"):
    """Extracts the archive `data` twice, each time in a fresh workspace
    (made ready by `set_up(ws)` when given): as kippa runs by default, with
    worker threads (or with KIPPA_THREADS=`threads`), and with
    KIPPA_THREADS=1, one thread doing all; with `through_pipe`, the archive
    comes through a pipe, and `preexec_fn` runs in the child (resource
    limits); `options` are kippa's letters. Checks that nothing changed
    outside the extraction directory and that the two runs leave the same
    status, output and error streams, map file and tree (file times dated
    during the run made equal); returns the run with worker threads."""
    threaded, one = (one_way(test, data, way, set_up, through_pipe, preexec_fn, options)
                     for way in (threads, 1))
    same_runs(test, threaded, one)
    return threaded


def one_way(test, data, threads, set_up=None, through_pipe=False, preexec_fn=None,
            options="x"):
    """One of both_ways()'s runs: with KIPPA_THREADS=`threads` (None:
    unset)."""
    ws = Workspace(test)
    if set_up:
        set_up(ws)
    ws.mark()
    ws.write_archive(data)
    started = time.time_ns() - 10**9
    run = ws.run(options=options, env=threads_env(threads), through_pipe=through_pipe,
                 preexec_fn=preexec_fn, timeout=300)
    run.tree = settled(run.tree, started)
    ws.check_outside(run)
    return run


def same_runs(test, threaded, one):
    """Checks that the runs with workers and with one thread left the same
    status, streams, map and tree."""
    test.assertEqual((threaded.status, threaded.stderr), (one.status, one.stderr),
                     "\nthreaded: " + threaded.describe() + "\none thread: " + one.describe())
    test.assertEqual(threaded.stdout, one.stdout)
    test.assertEqual(threaded.map, one.map)
    test.assertEqual(threaded.tree, one.tree)


# ------------------------------------------------------- a hostile system

def file_size_limit(limit):
    """A preexec_fn that caps the size of files the child writes, with
    SIGXFSZ ignored so that a write beyond the cap returns a short count or
    fails with EFBIG instead of killing the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def mount_tmpfs(test, path, options):
    """Mounts a tmpfs with `options` on `path` for the rest of the test;
    skips the test (or the subtest in hand) where that cannot be done."""
    if os.geteuid() != 0:
        test.skipTest("mounting a tmpfs needs root")
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          capture_output=True)
    if proc.returncode != 0:
        test.skipTest("cannot mount a tmpfs (%s): %r" % (options, proc.stderr))
    test.addCleanup(subprocess.run, ["umount", "-l", path])


def require_nobody(test):
    probe = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", KIPPA], capture_output=True)
    if probe.returncode != 1:
        test.skipTest("cannot run kippa as uid %d through setpriv (status %d, %r)"
                      % (NOBODY, probe.returncode, probe.stderr[-200:]))


def take_terminal(slave_name):
    """A preexec_fn that makes the pseudo-terminal `slave_name` the
    controlling terminal of a child started in a new session."""
    def take():
        fd = os.open(slave_name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
    return take


def read_until_closed(master):
    """What the programs wrote on a pseudo-terminal, read from its master
    side until every slave side is closed."""
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out


def press_keys(master, slave, keys):
    """Type `keys` on the pseudo-terminal and wait until they can be read.

    A pseudo-terminal hands input on to its slave side a moment later, not
    within the write; waiting here keeps kippa from running on without them.
    The slave is made non-canonical for the wait (in canonical mode bytes
    without a line end are never readable), then given its mode back.
    """
    os.write(master, keys)
    mode = termios.tcgetattr(slave)
    waiting = list(mode)
    waiting[3] &= ~termios.ICANON
    termios.tcsetattr(slave, termios.TCSANOW, waiting)
    ready, _, _ = select.select([slave], [], [], 10)
    termios.tcsetattr(slave, termios.TCSANOW, mode)
    if not ready:
        raise AssertionError("the keys never reached the terminal")


def keys_waiting(slave):
    """The bytes typed on the pseudo-terminal that wait to be read."""
    return struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]


def type_keys(master, slave, keys, waiting):
    """Types `keys` and waits until `waiting` bytes in all wait on the
    terminal; press_keys() cannot tell new keys from ones already there."""
    os.write(master, keys)
    deadline = time.monotonic() + 10
    while keys_waiting(slave) < waiting:
        if time.monotonic() > deadline:
            raise AssertionError("the keys never reached the terminal")
        time.sleep(0.01)


def reap(process):
    """Kills a process that a failed test left running and closes its pipes;
    for addCleanup."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass



def wait_until_reading_pipe(test, process):
    """Waits until `process` sleeps in a read of an empty pipe, so that a
    signal sent next finds it there rather than between a read and a write
    (where a second interrupt fails the write instead of the read)."""
    wchan = "/proc/%d/wchan" % process.pid
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            with open(wchan) as f:
                where = f.read()
        except OSError:
            return    # no /proc to look in: the head written has to do
        if "pipe_read" in where:
            return
        test.assertLess(time.monotonic(), deadline,
                        "kippa never waited on the pipe (last in %r)" % where)
        time.sleep(0.01)
