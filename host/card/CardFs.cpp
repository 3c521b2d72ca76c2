// cardfs ROOT MOUNTPOINT HANGS PIDFILE: the card's vfat as the board's kernel
// serves it, over the folder ROOT where the card stand-in laid the volume out
// (card.sh). A ROOT that is a file is the card's image, mounted over the file
// MOUNTPOINT for the card's loop devices to lie on: it is served uncached, as
// the block layer above it keeps the buffers, and the stand-in writes the
// image directly. Every call that reaches the card waits while the file HANGS
// exists (an empty HANGS: never), as calls wait on a card that stops
// answering, and goes on once it is gone. What the board's kernel answers from
// its caches never reaches the card: the entries and attributes it has read
// (they stay valid for the life of the mount, since every change to the
// volume comes through here) and the pages it holds. SIGUSR1 tells that the
// card left its contacts while it hung: every held call, and every later one
// that would reach it, fails with EIO, as on a removed card. The daemon's pid
// goes to PIDFILE once the mount is in place. A sandbox whose every process
// was killed (its keeper too) cannot end its card: the server ends itself
// once nothing but card servers is left in its mount namespace while the card
// hangs, so that no call and no write-back of the card's loop devices, which
// the machine's sync(2) waits on, stays held.

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)

#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace {

// The host's FAT attribute interface keeps a file's attribute byte here
// (FatAttributes.cpp); it is on the card. Other names are the host's own.
const char ATTRIBUTE_XATTR[] = "user.fat.attributes";
// Long enough that nothing the kernel has read expires during a run.
const double CACHE_SECONDS = 86400;
// How often a held call looks whether the card answers again.
const useconds_t HANG_POLL_US = 10000;
// The kernel's largest write request: a recording's data in few calls.
const unsigned MAX_WRITE = 1 << 20;
const unsigned MAX_THREADS = 64;
// How often a hung card looks whether its sandbox still has a process.
const unsigned SANDBOX_LOOK_SECONDS = 1;

std::string gRoot;
// The root is the card's image, not a volume's folder.
bool gImage = false;
std::string gHangs;
std::atomic<bool> gGone { false };

// The inodes the kernel has read from the card: their stat never reaches it
// again. The card's files are renamed, never deleted, so numbers stay theirs.
std::mutex gHeldMutex;
std::unordered_set<ino_t> gHeld;

void OnGone(int)
{
    gGone = true;
}

bool Hangs()
{
    return !gHangs.empty() && access(gHangs.c_str(), F_OK) == 0;
}

// Waits while the card hangs; false once it has left its contacts.
bool Reach()
{
    while (!gGone) {
        if (!Hangs())
            return true;
        usleep(HANG_POLL_US);
    }
    return false;
}

// A loop device laid on the image (losetup, as the board's kernel does on
// its own when a card goes in) opens it, sizes it and syncs it: no call on
// the card, so a card put back still hung goes in all the same.
bool LaysLoopDevice()
{
    if (!gImage)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(fuse_get_context()->pid));
    char name[32] = {};
    FILE* comm = std::fopen(path, "r");
    if (comm == nullptr)
        return false;
    bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    return read && std::strcmp(name, "losetup\n") == 0;
}

std::string ReadLink(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// What /proc tells of a process: its name, and whether it was killed (SIGKILL
// pending, as in one that waits in the kernel on the card's held write-back).
struct Member {
    std::string name;
    bool killed = false;
};

Member ReadMember(const char* pid)
{
    Member member;
    FILE* status = std::fopen((std::string("/proc/") + pid + "/status").c_str(), "r");
    if (status == nullptr)
        return { "", true }; // ended
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Name:\t", 6) == 0)
            member.name.assign(line + 6, std::strcspn(line + 6, "\n"));
        else if (std::strncmp(line, "SigPnd:", 7) == 0 || std::strncmp(line, "ShdPnd:", 7) == 0)
            member.killed = member.killed || (std::strtoull(line + 7, nullptr, 16) & (1ULL << (SIGKILL - 1))) != 0;
    }
    std::fclose(status);
    return member;
}

// Whether a process other than a card server, and not killed, is in this mount namespace.
bool SandboxLives()
{
    std::string own = ReadLink("/proc/self/ns/mnt");
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return true;
    bool lives = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (ReadLink(std::string("/proc/") + entry->d_name + "/ns/mnt") != own)
            continue;
        Member member = ReadMember(entry->d_name);
        if (!member.killed && member.name != "cardfs") {
            lives = true;
            break;
        }
    }
    closedir(proc);
    return lives;
}

// Ends the server, which fails every call on it, once its sandbox is gone while the card hangs.
void WatchSandbox()
{
    for (;;) {
        sleep(SANDBOX_LOOK_SECONDS);
        if (Hangs() && !SandboxLives())
            _exit(0);
    }
}

bool ReachUnlessLaying()
{
    return LaysLoopDevice() || Reach();
}

bool IsHeld(ino_t inode)
{
    std::lock_guard<std::mutex> lock(gHeldMutex);
    return gHeld.count(inode) != 0;
}

void Hold(ino_t inode)
{
    std::lock_guard<std::mutex> lock(gHeldMutex);
    gHeld.insert(inode);
}

std::string Full(const char* path)
{
    return std::strcmp(path, "/") == 0 ? gRoot : gRoot + path;
}

int Result(int status)
{
    return status < 0 ? -errno : 0;
}

// An entry the kernel already holds answers at once; another is read from the card.
int GetAttr(const char* path, struct stat* st, fuse_file_info* fi)
{
    auto look = [&] { return fi != nullptr ? fstat(static_cast<int>(fi->fh), st) : lstat(Full(path).c_str(), st); };
    if (fi != nullptr || (look() == 0 && IsHeld(st->st_ino)))
        return Result(look());
    if (!Reach())
        return -EIO;
    if (look() < 0)
        return -errno;
    Hold(st->st_ino);
    return 0;
}

int Access(const char* path, int mask)
{
    return ReachUnlessLaying() ? Result(access(Full(path).c_str(), mask)) : -EIO;
}

int OpenDir(const char* path, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    DIR* dir = opendir(Full(path).c_str());
    if (dir == nullptr)
        return -errno;
    fi->fh = reinterpret_cast<uintptr_t>(dir);
    return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    if (!Reach())
        return -EIO;
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi)
{
    closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

// A new entry is written to the card and stays in the kernel's caches.
int Made(const char* path, int status)
{
    struct stat st;
    if (status == 0 && lstat(Full(path).c_str(), &st) == 0)
        Hold(st.st_ino);
    return status;
}

int MakeDir(const char* path, mode_t mode)
{
    return Reach() ? Made(path, Result(mkdir(Full(path).c_str(), mode))) : -EIO;
}

int RemoveDir(const char* path)
{
    return Reach() ? Result(rmdir(Full(path).c_str())) : -EIO;
}

int Unlink(const char* path)
{
    return Reach() ? Result(unlink(Full(path).c_str())) : -EIO;
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    if (!Reach())
        return -EIO;
    return Result(static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, Full(from).c_str(), AT_FDCWD, Full(to).c_str(), flags)));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Result(fi != nullptr ? fchmod(static_cast<int>(fi->fh), mode) : chmod(Full(path).c_str(), mode));
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Result(fi != nullptr ? fchown(static_cast<int>(fi->fh), uid, gid)
                                : lchown(Full(path).c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Result(fi != nullptr ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Full(path).c_str(), size));
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Result(fi != nullptr ? futimens(static_cast<int>(fi->fh), times)
                                : utimensat(AT_FDCWD, Full(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Opened(int fd, fuse_file_info* fi)
{
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = gImage;
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    return ReachUnlessLaying() ? Opened(open(Full(path).c_str(), fi->flags), fi) : -EIO;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Made(path, Opened(open(Full(path).c_str(), fi->flags | O_CREAT, mode), fi));
}

// Only what the kernel's pages do not hold comes here: it is read from the card.
int ReadBuffer(const char*, fuse_bufvec** into, size_t size, off_t at, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    auto* source = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (source == nullptr)
        return -ENOMEM;
    *source = FUSE_BUFVEC_INIT(size);
    source->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    source->buf[0].fd = static_cast<int>(fi->fh);
    source->buf[0].pos = at;
    *into = source;
    return 0;
}

int WriteBuffer(const char*, fuse_bufvec* data, off_t at, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    fuse_bufvec target = FUSE_BUFVEC_INIT(fuse_buf_size(data));
    target.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    target.buf[0].fd = static_cast<int>(fi->fh);
    target.buf[0].pos = at;
    return static_cast<int>(fuse_buf_copy(&target, data, static_cast<fuse_buf_copy_flags>(0)));
}

// A close never reaches the board's vfat, which writes back on its own: held
// here, every process that forks while the program has a card file open would
// hang as its child closes the copy.
int Flush(const char*, fuse_file_info*)
{
    return 0;
}

int Release(const char*, fuse_file_info* fi)
{
    close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi)
{
    if (!ReachUnlessLaying())
        return -EIO;
    int fd = static_cast<int>(fi->fh);
    return Result(dataOnly ? fdatasync(fd) : fsync(fd));
}

int FsyncDir(const char*, int, fuse_file_info*)
{
    return Reach() ? 0 : -EIO;
}

int Allocate(const char*, int mode, off_t at, off_t length, fuse_file_info* fi)
{
    if (!Reach())
        return -EIO;
    return Result(fallocate(static_cast<int>(fi->fh), mode, at, length));
}

int StatFs(const char*, struct statvfs* st)
{
    return ReachUnlessLaying() ? Result(statvfs(gRoot.c_str(), st)) : -EIO;
}

bool OnCard(const char* name)
{
    return std::strcmp(name, ATTRIBUTE_XATTR) == 0;
}

int Size(ssize_t length)
{
    return length < 0 ? -errno : static_cast<int>(length);
}

int GetXattr(const char* path, const char* name, char* value, size_t size)
{
    if (OnCard(name) && !Reach())
        return -EIO;
    return Size(lgetxattr(Full(path).c_str(), name, value, size));
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    if (OnCard(name) && !Reach())
        return -EIO;
    return Result(lsetxattr(Full(path).c_str(), name, value, size, flags));
}

int ListXattr(const char* path, char* list, size_t size)
{
    return Reach() ? Size(llistxattr(Full(path).c_str(), list, size)) : -EIO;
}

int RemoveXattr(const char* path, const char* name)
{
    if (OnCard(name) && !Reach())
        return -EIO;
    return Result(lremovexattr(Full(path).c_str(), name));
}

void* Init(fuse_conn_info* conn, fuse_config* config)
{
    config->use_ino = 1;
    config->readdir_ino = 1;
    // Deleted means deleted, as on vfat, even while a file is open.
    config->hard_remove = 1;
    config->entry_timeout = CACHE_SECONDS;
    config->negative_timeout = CACHE_SECONDS;
    config->attr_timeout = CACHE_SECONDS;
    config->kernel_cache = 1;
    conn->max_write = MAX_WRITE;
    return nullptr;
}

fuse_operations Operations()
{
    fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.access = Access;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.mkdir = MakeDir;
    ops.rmdir = RemoveDir;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.chmod = ChangeMode;
    ops.chown = ChangeOwner;
    ops.truncate = Truncate;
    ops.utimens = SetTimes;
    ops.open = Open;
    ops.create = Create;
    ops.read_buf = ReadBuffer;
    ops.write_buf = WriteBuffer;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.fsyncdir = FsyncDir;
    ops.fallocate = Allocate;
    ops.statfs = StatFs;
    ops.getxattr = GetXattr;
    ops.setxattr = SetXattr;
    ops.listxattr = ListXattr;
    ops.removexattr = RemoveXattr;
    return ops;
}

bool WritePid(const char* path)
{
    FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return false;
    std::fprintf(out, "%d\n", getpid());
    return std::fclose(out) == 0;
}

int Serve(fuse* fs, const char* point, const char* pidFile)
{
    if (fuse_mount(fs, point) != 0)
        return 1;
    struct sigaction gone = {};
    gone.sa_handler = OnGone;
    sigaction(SIGUSR1, &gone, nullptr);
    // The parent returns once the mount is in place; card.sh binds it then.
    if (fuse_daemonize(0) != 0 || !WritePid(pidFile) || fuse_set_signal_handlers(fuse_get_session(fs)) != 0) {
        fuse_unmount(fs);
        return 1;
    }
    std::thread(WatchSandbox).detach();
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, MAX_THREADS);
    int status = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: cardfs ROOT MOUNTPOINT HANGS PIDFILE\n");
        return 2;
    }
    char root[PATH_MAX];
    if (realpath(argv[1], root) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    gRoot = root;
    gHangs = argv[3];
    // The kernel holds the root from the mount on.
    struct stat st;
    if (lstat(root, &st) == 0) {
        Hold(st.st_ino);
        gImage = S_ISREG(st.st_mode);
    }
    char name[] = "cardfs";
    char option[] = "-o";
    char options[] = "fsname=card,subtype=vfat";
    char* args[] = { name, option, options, nullptr };
    fuse_args fuseArgs = FUSE_ARGS_INIT(3, args);
    fuse_operations ops = Operations();
    fuse* fs = fuse_new(&fuseArgs, &ops, sizeof(ops), nullptr);
    if (fs == nullptr)
        return 1;
    int status = Serve(fs, argv[2], argv[4]);
    fuse_destroy(fs);
    return status;
}
