/*
 * Stands in for the window in engine tests: it turns each reported call into a pair of operation
 * and text, and answers questions from values the test sets beforehand. A call first updates the
 * state it concerns, then goes through record(), which appends it, wakes waiting tests and runs
 * the hook. Tests follow progress with waitFor() and read everything back as copies. One mutex
 * guards the shared containers and is free whenever a hook or predicate runs. Beside the view
 * stand a wait for a connection's workers and a clock moved by hand.
 */
#pragma once
// A ConnectionView that records every call in order, answers from settable values and keeps a
// remote listing sorted by name the way the window does. Thread-safe: workers call it.
#include "engine/connection.h"
#include "engine/connection_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tw::engine {
// Test failures name the state.
inline void PrintTo(ConnectionState state, std::ostream* os) { *os << stateName(state); }
} // namespace tw::engine

namespace tw::engine::test {

// op is the method's name or a short form of it, such as "activity" for addActivity; text holds
// the arguments joined into one string, empty when there are none.
struct Call {
    std::string op;
    std::string text;
};

// A row of the listing as the window holds it, with the marks the user set.
struct ListingRowState {
    std::string name; // as listed; empty for the parent row
    uint64_t size = 0;
    EntryKind kind = EntryKind::File;
    bool selected = false;
    bool focused = false;
};

// The mutex is not recursive and record() takes it itself. Methods that change state therefore do
// so in an inner block and release the lock before they record; recording inside the block would
// deadlock.
class RecordingView : public ConnectionView {
public:
    // Answers.
    std::atomic<bool> answerYes{true};
    std::atomic<bool> confirmYes{false}; // the worker's question (confirm): No by default
    std::atomic<bool> blockReader{false}; // showTextReader waits for releaseReader()
    std::atomic<bool> wantProgress{true}; // progressWanted(): false plays a window still busy
    // The answer to the certificate question (Cancel by default, as the window's default).
    std::atomic<bool> certificateConnect{false};
    std::atomic<bool> certificateRemember{false};
    // The answer to the "Server Key" question (Cancel by default, as the window's default).
    std::atomic<tw::net::HostKeyAnswer> hostKeyAnswer{tw::net::HostKeyAnswer::Cancel};

    // Runs after a call was recorded, on the caller's thread, outside the view's lock.
    void setHook(std::function<void(const Call&)> hook) {
        // A call that has already copied the old hook may still run it after this returns, so
        // whatever the old hook refers to must live on until the workers are quiet.
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Answers of the name prompt, in order; nullopt cancels. Empty: cancel.
    void queuePromptAnswer(std::optional<std::string> answer) {
        std::lock_guard lock(mutex_);
        promptAnswers_.push_back(std::move(answer));
    }

    // --- ConnectionView ---
    void showStatus(const std::string& text) override { record("status", text); }
    void showProgress(const std::string& text) override { record("progress", text); }
    bool progressWanted() override { return wantProgress; }
    void addActivity(const std::string& text) override { record("activity", text); }
    // "done/total" while a transfer runs (total 0 when unknown), "idle" when it ended.
    void showTransferProgress(const TransferProgress& p) override {
        // For example "512/1000" for 512 of 1000 bytes done.
        record("transferProgress", p.active ? std::to_string(p.done) + "/" + std::to_string(p.total)
                                            : std::string("idle"));
    }
    void showEntryProgress(QueueKind kind, const std::string& path, int percent) override {
        // A received a.bin at half way gives "recv|a.bin|50".
        record("entryProgress", std::string(kind == QueueKind::Send ? "send|" : "recv|") + path +
                                    "|" + std::to_string(percent));
    }
    void clearRemoteListing() override {
        {
            std::lock_guard lock(mutex_);
            rows_.clear();
        }
        record("clearRemoteListing", "");
    }
    void addRemoteRow(const RemoteRow& row) override {
        // Inserted before it is recorded, so a test that waited for the call finds the row in the
        // listing.
        insertRow(row);
        record("addRemoteRow", shownName(row));
    }
    void addRemoteRows(const std::vector<RemoteRow>& rows) override {
        // Each row takes the lock anew, so a reader on another thread can see part of the batch.
        // The batch leaves a single call whose text is the number of rows, "0" for an empty one.
        for (const auto& r : rows) insertRow(r);
        record("addRemoteRows", std::to_string(rows.size()));
    }
    void deselectRemoteRow(std::size_t index) override {
        std::string name;
        {
            std::lock_guard lock(mutex_);
            // An index past the end changes nothing and is recorded with an empty name; otherwise
            // the text is the name as shown.
            if (index < rows_.size()) {
                rows_[index].state.selected = false;
                name = rows_[index].shown;
            }
        }
        record("deselectRemoteRow", name);
    }
    void setDirectoryField(const std::string& text) override { record("setDirectoryField", text); }
    void setConnectButtons(bool connect, bool stop) override {
        // Two digits, connect first: "10" means connect enabled and stop disabled.
        record("setConnectButtons", std::string(connect ? "1" : "0") + (stop ? "1" : "0"));
    }
    void showConnectionControls() override { record("showConnectionControls", ""); }
    void fillQueueList(QueueKind kind, const std::vector<std::string>& paths) override {
        std::string text = kind == QueueKind::Receive ? "R:" : "S:";
        for (const auto& p : paths) text += p + ";";
        // Each path ends with a semicolon: a and b in the receive queue give "R:a;b;", an empty
        // queue "R:".
        record("fillQueueList", text);
    }
    void updateSummaryLine() override { record("updateSummaryLine", ""); }
    void showRemoteUploadDir() override { record("showRemoteUploadDir", ""); }
    void setConnectionIcon(bool connected) override {
        record("setConnectionIcon", connected ? "1" : "0");
    }
    bool askYesNo(const std::string& text, const std::string& caption) override {
        record("askYesNo", caption + "|" + text);
        // Read after the call was recorded, so a hook that sees the question can still choose its
        // answer.
        return answerYes.load();
    }
    bool confirm(const std::string& text, const std::string& caption) override {
        record("confirm", caption + "|" + text);
        return confirmYes.load();
    }
    bool promptName(const std::string& title, std::string& name) override {
        std::optional<std::string> answer;
        {
            std::lock_guard lock(mutex_);
            if (!promptAnswers_.empty()) {
                // Taken before the call is recorded: an answer queued from the hook of this prompt
                // serves the next one, not this one.
                answer = promptAnswers_.front();
                promptAnswers_.pop_front();
            }
        }
        // Records the name that was passed in, before the answer replaces it. On cancel the
        // caller's string stays as it was.
        record("promptName", title + "|" + name);
        if (!answer) return false;
        name = *answer;
        return true;
    }
    CertificateAnswer askCertificate(const tw::net::CertificateInfo& info) override {
        {
            std::lock_guard lock(mutex_);
            // Stored ahead of the record, so a test that waited for "askCertificate" finds the
            // details in certificatesAsked().
            certificates_.push_back(info);
        }
        record("askCertificate", info.host + ":" + std::to_string(info.port));
        return CertificateAnswer{certificateConnect.load(), certificateRemember.load()};
    }
    void showSecurity(bool encrypted, const std::string& detail) override {
        // "1|" or "0|" followed by the detail, so both can be checked with one comparison.
        record("showSecurity", (encrypted ? "1|" : "0|") + detail);
    }
    tw::net::HostKeyAnswer askHostKey(const tw::net::HostKeyInfo& info) override {
        {
            std::lock_guard lock(mutex_);
            hostKeys_.push_back(info);
        }
        record("askHostKey", info.host + ":" + std::to_string(info.port));
        return hostKeyAnswer.load();
    }
    std::vector<tw::net::HostKeyInfo> hostKeysAsked() const {
        std::lock_guard lock(mutex_);
        return hostKeys_;
    }
    // Answers of askSecret, in order; nullopt or none left cancels. Only the prompt is recorded.
    void queueSecret(std::optional<std::string> answer) {
        std::lock_guard lock(mutex_);
        secrets_.push_back(std::move(answer));
    }
    bool askSecret(const std::string& prompt, std::string& answer) override {
        std::optional<std::string> given;
        {
            std::lock_guard lock(mutex_);
            if (!secrets_.empty()) {
                given = secrets_.front();
                secrets_.pop_front();
            }
        }
        record("askSecret", prompt);
        // A queued nullopt and an empty queue look the same here: false is returned and the
        // caller's string is left alone.
        if (!given) return false;
        answer = *given;
        return true;
    }
    std::vector<tw::net::CertificateInfo> certificatesAsked() const {
        std::lock_guard lock(mutex_);
        return certificates_;
    }

    void showTextReader(const std::string& title, const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            readerTitle_ = title;
            readerText_ = text;
            readerOpen_ = true;
        }
        record("showTextReader", title);
        // The lock is taken again only after record(), which needs it free. The wait gives up
        // after 20 s, so a test that never releases the reader does not hang for good.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return !blockReader.load() || readerReleased_; });
        readerOpen_ = false;
    }

    // --- For the tests ---
    // Marks rows by name; every other row loses the mark.
    void select(const std::vector<std::string>& names) {
        std::lock_guard lock(mutex_);
        for (auto& r : rows_) {
            // Compared with the shown name, so a folder sub must be given as " sub" with its
            // leading space.
            r.state.selected = std::find(names.begin(), names.end(), r.shown) != names.end();
        }
    }
    void focus(const std::string& name) {
        std::lock_guard lock(mutex_);
        // Rows with equal shown names all get the focus; focusedRow() then reports the first.
        for (auto& r : rows_) r.state.focused = r.shown == name;
    }
    // What the window's commands carry: the selected rows in order, the first focused row.
    std::vector<RemoteRow> selectedRows() const {
        std::lock_guard lock(mutex_);
        std::vector<RemoteRow> out;
        for (const auto& r : rows_)
            if (r.state.selected) out.push_back(commandRow(r.state));
        return out;
    }
    // The index is the position in the current listing, the same count deselectRemoteRow() uses.
    // It goes stale as soon as a row is inserted before it.
    std::optional<FocusedRow> focusedRow() const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].state.focused) return FocusedRow{commandRow(rows_[i].state), i};
        return std::nullopt;
    }
    void setRows(const std::vector<ListingRowState>& rows) {
        std::lock_guard lock(mutex_);
        // Rows are kept in the order given, without sorting. insertRow() searches by bisection, so
        // rows may be added afterwards only if this order already follows the shown names.
        rows_.clear();
        for (const auto& r : rows) {
            RemoteRow row{r.name, r.size, {}, r.kind};
            rows_.push_back({row, r, shownName(row)});
        }
    }
    // The rows as they were added, with all their fields, unlike selectedRows(), which rebuilds
    // them from the state.
    std::vector<RemoteRow> rows() const {
        std::lock_guard lock(mutex_);
        std::vector<RemoteRow> out;
        for (const auto& r : rows_) out.push_back(r.row);
        return out;
    }
    std::vector<std::string> rowNames() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : rows_) out.push_back(r.shown);
        return out;
    }
    void releaseReader() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that a reader about to wait cannot miss it. It is not reset:
            // after one release, later readers no longer wait.
            readerReleased_ = true;
        }
        changed_.notify_all();
    }
    bool readerOpen() const {
        std::lock_guard lock(mutex_);
        return readerOpen_;
    }
    std::string readerTitle() const {
        std::lock_guard lock(mutex_);
        return readerTitle_;
    }
    std::string readerText() const {
        std::lock_guard lock(mutex_);
        return readerText_;
    }

    std::vector<Call> calls() const {
        // Copied under the lock, so a test can walk through the calls while workers add more.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> texts(const std::string& op) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_)
            if (c.op == op) out.push_back(c.text);
        return out;
    }
    std::vector<std::string> activities() const { return texts("activity"); }
    std::vector<std::string> statuses() const { return texts("status"); }
    // The whole text must match; a beginning is not enough.
    bool has(const std::string& op, const std::string& text) const {
        auto t = texts(op);
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    int count(const std::string& op, const std::string& text) const {
        auto t = texts(op);
        return static_cast<int>(std::count(t.begin(), t.end(), text));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        // Forgets the calls only. Rows, queued answers, the hook and the stored certificates and
        // keys remain.
        calls_.clear();
    }
    // Waits until `pred` holds (checked after every call and every 10 ms).
    bool waitFor(const std::function<bool()>& pred, int ms = 10000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The predicate runs without the lock because it usually calls has() or another reader
        // that takes it. It is tested before the time is looked at, so it gets one check even with
        // 0 ms.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::unique_lock lock(mutex_);
            // The 10 ms limit covers conditions that change without a call to the view, such as a
            // connection's queue count, and a notification that came between the check and this
            // wait.
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
    bool waitForText(const std::string& op, const std::string& text, int ms = 10000) const {
        return waitFor([&] { return has(op, text); }, ms);
    }

private:
    // Carries name, size and kind only; the third field stays empty.
    static RemoteRow commandRow(const ListingRowState& s) { return {s.name, s.size, {}, s.kind}; }
    // The name as the window shows it, whose order the rows keep.
    static std::string shownName(const RemoteRow& row) {
        // The leading spaces do the sorting: two for the parent row, one for folders, none for
        // files, so "  .. (CD UP)" comes before " sub" and " sub" before "a.txt".
        if (row.kind == EntryKind::Parent) return "  .. (CD UP)";
        return row.kind == EntryKind::Folder ? " " + row.name : row.name;
    }
    // The row as added, the marks set on it, and the shown name kept as the sort key.
    struct Row {
        RemoteRow row;
        ListingRowState state;
        std::string shown;
    };
    void insertRow(const RemoteRow& row) {
        std::lock_guard lock(mutex_);
        const std::string shown = shownName(row);
        // Finds the place after rows with an equal name, so duplicates stay in order of arrival.
        // The comparison goes by character code: "B" comes before "a".
        auto at = std::upper_bound(rows_.begin(), rows_.end(), shown,
                                   [](const std::string& n, const Row& r) { return n < r.shown; });
        rows_.insert(at, Row{row, ListingRowState{row.name, row.size, row.kind, false, false}, shown});
    }
    void record(const std::string& op, const std::string& text) {
        // A copy, so the hook can be called after the lock is released. It may then query the
        // view, replace itself, or block for long without stopping other threads.
        std::function<void(const Call&)> hook;
        Call call{op, text};
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            hook = hook_;
        }
        // Waiting tests wake before the hook has run. A test that depends on the hook's effect
        // needs a flag set at the hook's end, not just the recorded call.
        changed_.notify_all();
        if (hook) hook(call);
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<Row> rows_;
    std::deque<std::optional<std::string>> promptAnswers_;
    std::function<void(const Call&)> hook_;
    std::string readerTitle_, readerText_;
    std::vector<tw::net::CertificateInfo> certificates_;
    std::vector<tw::net::HostKeyInfo> hostKeys_;
    std::deque<std::optional<std::string>> secrets_;
    bool readerOpen_ = false;
    bool readerReleased_ = false;
};

// Waits until no worker routine and no transfer session of `conn` runs any more.
inline bool waitWorkers(const Connection& conn, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Both counts must be zero. They are polled every 2 ms, and false means that something was
    // still running when the time was up.
    while (conn.activeWorkers() != 0 || conn.transferSessions() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A settable clock for the tests (frozen unless advanced).
struct ManualClock {
    // Shared with the functions from fn(), and with copies of this struct: they all show the same
    // time, which starts at 1000.
    std::shared_ptr<std::atomic<uint32_t>> value = std::make_shared<std::atomic<uint32_t>>(1000);
    MsClock fn() const {
        // The function holds its own share of the value, so it stays valid after the ManualClock
        // is gone and follows later set() and advance() calls.
        auto v = value;
        return [v] { return v->load(); };
    }
    void set(uint32_t t) { value->store(t); }
    // Wraps around at 32 bits: advancing 4294967295 by 2 gives 1, which lets a test cross the
    // overflow.
    void advance(uint32_t ms) { value->fetch_add(ms); }
    uint32_t get() const { return value->load(); }
};

} // namespace tw::engine::test
