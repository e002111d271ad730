#pragma once
// The hidden file a download is written to until it is complete, and the record kept with it
// that says which remote file it holds the start of. Whatever else sits at a part's name (a
// link, a file with other links, a file the server sent under that name, the part of another
// remote file) is never written, followed or replaced: the download then takes a name of its
// own. Every name is taken relative to the folder, opened once without following links below
// the download folder. Qt-free.
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace tw::engine {

// The remote file a part belongs to; a part is resumed only when all of it is the same.
struct PartOwner {
    std::string site;       // user@host:port
    std::string remotePath;
    int64_t size = 0;       // as listed; 0 when not known
    std::string modified;   // the server's time of the file, with where it came from; "" none
    std::string record() const; // the exact text kept with the part
};

class PartFile {
public:
    PartFile() = default;
    ~PartFile(); // closes; an unfinished part stays, with its record, for a resume
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The part of `name` in the folder `base` followed by `subdir` ("" or "a/b/"; no folder of
    // `subdir` may be a link): the one `owner` left there before, else a fresh one, created
    // exclusively under a name nothing else holds. False when the local side refuses (errno
    // says why).
    bool open(const std::string& base, const std::string& subdir, const std::string& name,
              const PartOwner& owner);
    // The bytes an earlier attempt left that may be resumed: 0 unless the size is known and
    // the part is shorter.
    uint64_t resumable() const { return resumable_; }
    // Keeps the first `offset` bytes; the next write goes after them.
    bool startAt(uint64_t offset);
    int fd() const { return fd_; }
    const std::string& name() const { return partName_; } // in its folder
    // Complete: closed (a failed close is a failed write) and renamed over the file's name
    // (a link there is replaced, not followed), its record dropped. False, the part kept, when
    // either fails.
    bool commit();
    // Closed and kept, with its record, for a resume. False when the close failed.
    bool close();

    // The name of the `n`-th part of `name` in a folder whose names may hold `nameMax` bytes:
    // ".<name>.part", ".<name>.<n>.part" for n > 0. A name too long for that (and for the
    // record's sidecar) keeps a start cut at a character and gets a hash of the whole name.
    static std::string partNameFor(const std::string& name, int n, long nameMax);
    // Records in sidecar files, as on a file system without extended attributes (tests).
    static void useExtendedAttributes(bool on);

private:
    enum class Record { None, Attribute, Sidecar };
    Record recordOf(int fd, const std::string& candidate, const struct stat& info) const;
    bool adopt(const std::string& candidate, const struct stat& seen);
    bool create(const std::string& candidate);
    void removeMade(int fd, const std::string& candidate);
    void closeAll();

    int dirFd_ = -1;
    int fd_ = -1;
    std::string name_, partName_, record_;
    int64_t size_ = 0;
    uint64_t resumable_ = 0;
    Record kept_ = Record::None;
};

} // namespace tw::engine
