#include "ftp/listing_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>

namespace tw::ftp {

namespace {

// Pieces smaller than this are parsed on the reading thread: handing them over costs more.
constexpr std::size_t kHelperPiece = 64 * 1024;
constexpr unsigned kMaxHelpers = 3;

// Every whole line of `text` (each ends with '\n'), parsed.
std::vector<FindData> parseLines(const std::string& text, bool mlsd, ListingClock clock,
                                 std::size_t maxLine) {
    std::vector<FindData> out;
    out.reserve(text.size() / 64);
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!nl)
            break;
        std::string_view line(p, std::size_t(nl - p));
        p = nl + 1;
        if (line.size() > maxLine)
            continue;
        std::optional<FindData> entry = mlsd ? parseMlsdLine(line) : parseListLine(line, clock);
        if (entry)
            out.push_back(std::move(*entry));
    }
    return out;
}

// A few threads kept for the process's life: the memory they parse into is reused from
// listing to listing instead of each new thread growing an allocator arena of its own.
class HelperThreads {
public:
    static HelperThreads& instance() {
        static HelperThreads* threads = new HelperThreads; // never ended: it may outlive main
        return *threads;
    }
    std::future<std::vector<FindData>> run(std::function<std::vector<FindData>()> job) {
        std::packaged_task<std::vector<FindData>()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            if (threads_.size() < kMaxHelpers && idle_ == 0)
                threads_.emplace_back([this] { serve(); }); // may throw: nothing queued yet
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<std::vector<FindData>()>> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
};

} // namespace

ListingReader::ListingReader(bool mlsd, ListingClock clock, std::size_t maxLine, unsigned helpers)
    : mlsd_(mlsd), clock_(clock), maxLine_(maxLine), helpers_(helpers) {}

ListingReader::~ListingReader() {
    for (auto& f : parsing_)
        if (f.valid())
            f.wait();
}

unsigned ListingReader::defaultHelpers() {
    // Leave cores to the window and to the server on the same machine. The cores this process
    // may run on, not the machine's: a container or a CPU mask can allow fewer.
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = unsigned(CPU_COUNT(&allowed));
#endif
    return cores >= 4 ? std::min(kMaxHelpers, cores / 4 + 1) : 0;
}

bool ListingReader::feed(std::string_view bytes, const Deliver& deliver) {
    if (skipping_) {
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos)
            return true;
        skipping_ = false;
        bytes.remove_prefix(nl + 1);
    }
    const std::size_t last = bytes.rfind('\n');
    if (last == std::string_view::npos) {
        if (carry_.size() + bytes.size() > maxLine_) {
            carry_.clear();
            skipping_ = true;
        } else {
            carry_.append(bytes);
        }
        return true;
    }
    std::string piece;
    piece.reserve(carry_.size() + last + 1);
    piece.append(carry_).append(bytes.substr(0, last + 1));
    carry_.clear();
    std::string_view rest = bytes.substr(last + 1);
    if (rest.size() > maxLine_)
        skipping_ = true;
    else
        carry_.assign(rest);
    return parse(std::move(piece), deliver);
}

bool ListingReader::finish(const Deliver& deliver) {
    if (!skipping_ && !carry_.empty()) {
        std::string piece = std::move(carry_);
        carry_.clear();
        piece += '\n';
        if (!parse(std::move(piece), deliver))
            return false;
    }
    while (!parsing_.empty())
        if (!deliverOldest(deliver))
            return false;
    return true;
}

bool ListingReader::parse(std::string piece, const Deliver& deliver) {
    if (helpers_ > 0 && (piece.size() >= kHelperPiece || !parsing_.empty())) {
        if (parsing_.size() >= helpers_ && !deliverOldest(deliver))
            return false;
        // Shared, so that the text is still here if no thread can be started.
        auto text = std::make_shared<const std::string>(std::move(piece));
        try {
            parsing_.push_back(HelperThreads::instance().run(
                [text, mlsd = mlsd_, clock = clock_, maxLine = maxLine_] {
                    return parseLines(*text, mlsd, clock, maxLine);
                }));
            return true;
        } catch (const std::system_error&) {
            // Parsed here instead, after what is already being parsed.
            while (!parsing_.empty())
                if (!deliverOldest(deliver))
                    return false;
            std::vector<FindData> entries = parseLines(*text, mlsd_, clock_, maxLine_);
            return entries.empty() || deliver(entries);
        }
    }
    std::vector<FindData> entries = parseLines(piece, mlsd_, clock_, maxLine_);
    return entries.empty() || deliver(entries);
}

bool ListingReader::deliverOldest(const Deliver& deliver) {
    std::vector<FindData> entries = parsing_.front().get();
    parsing_.pop_front();
    return entries.empty() || deliver(entries);
}

} // namespace tw::ftp
