/*
 * Runs the commands of the remote listing one server call after another, in the calling thread,
 * and reports progress through the host. Each command takes the host's current session, treats a
 * missing one as a Cancelled error, and sends errors through the host's fail. The commands that
 * change the server hand back an Outcome with the last failure's status, while the text read hands
 * back a title and the text. No connection state is set and no listing is asked for here; both are
 * left to the caller.
 */
#include "file_commands.h"
#include "ftp_text.h"
#include <algorithm>

namespace tw::engine {

namespace {

net::InetError cancelled() { return net::makeError(net::ErrorCode::Cancelled, "handle closed"); }

} // namespace

// A failed row does not end the loop, and a later success does not clear the status: when the
// first of three rows fails and the others succeed, the first one's status is returned.
Outcome FileCommands::remove(const std::vector<RemoteRow>& rows, ConnectionState state) {
    Outcome outcome; // the last refusal's status: the listing after must not hide it
    for (const auto& row : rows) {
        // Tested before each row, so a stop or a state change takes effect between two deletes and
        // the remaining rows are left alone.
        if (!host_.bothHandlesSet() || host_.stopping() || host_.getState() != state) break;
        if (row.kind == EntryKind::Parent) continue;
        auto session = host_.sessionHandle();
        if (row.kind == EntryKind::File) {
            if (row.name.empty()) continue;
            host_.statusAndActivity("Deleting file " + row.name);
            net::InetError err = session ? session->deleteFile(row.name) : cancelled();
            if (err) outcome.failureStatus = host_.fail("File delete failed: ", err, session);
        } else {
            if (row.name.empty()) continue;
            host_.statusAndActivity("Deleting directory " + row.name);
            net::InetError err = session ? session->removeDirectory(row.name) : cancelled();
            if (err) outcome.failureStatus = host_.fail("Directory delete failed: ", err, session);
        }
        host_.refreshTimes();
    }
    return outcome;
}

Outcome FileCommands::makeDirectory(const std::string& name) {
    Outcome outcome;
    if (!host_.bothHandlesSet() || host_.stopping()) return outcome;
    host_.statusAndActivity("Making directory " + name);
    auto session = host_.sessionHandle();
    net::InetError err = session ? session->createDirectory(name) : cancelled();
    if (err) outcome.failureStatus = host_.fail("MakeDir failed: ", err, session);
    host_.refreshTimes();
    return outcome;
}

Outcome FileCommands::rename(const std::string& from, const std::string& to) {
    Outcome outcome;
    host_.statusAndActivity("Renaming " + from + " to " + to);
    auto session = host_.sessionHandle();
    net::InetError err = session ? session->renameFile(from, to) : cancelled();
    if (err) outcome.failureStatus = host_.fail("Rename failed: ", err, session);
    host_.refreshTimes();
    return outcome;
}

FileCommands::TextRead FileCommands::readText(const std::optional<FocusedRow>& focused) {
    TextRead out;
    auto refuse = [&](const char* reason) {
        host_.status("File read failed: See activity");
        host_.activity(std::string("File read failed: ") + reason);
        return out;
    };
    if (!focused) return refuse("File was not selected.");
    if (auto v = host_.view()) v->deselectRemoteRow(focused->index);
    const RemoteRow& row = focused->row;
    if (row.kind != EntryKind::File) return refuse("Cannot read a directory.");
    if (row.size > kTextReadLimit) return refuse("File must be smaller than 50k.");

    std::string path = joinRemotePath(host_.currentDirectory(), row.name);
    host_.statusAndActivity("Reading: " + row.name);
    auto session = host_.sessionHandle();
    std::shared_ptr<net::RemoteFile> remote;
    net::InetError err = session ? session->openFile(path, net::Access::Read,
                                                     net::TransferType::Ascii, remote)
                                 : cancelled();
    // A file can be open and still not be adopted. It is closed here because the error return
    // below comes before closeFile.
    if (!err && !host_.adoptFile(session, remote)) {
        if (remote) remote->close();
        err = cancelled();
    }
    if (err) {
        host_.fail("Read failed: ", err, session);
        host_.refreshTimes();
        return out;
    }
    // One read request into a zeroed buffer. The reader shows it up to its first zero byte,
    // so an Abort Transfer shows what had arrived.
    std::string text(kTextReadRequest, '\0');
    std::size_t got = 0;
    err = remote->readFull(text.data(), kTextReadRequest, got);
    // After an error the buffer keeps its full length and the cut at the first zero finds the end:
    // with 300 bytes of text arrived before a stop, that is position 300.
    if (!err) text.resize(std::min(got, kTextReadRequest));
    // A short answer means the data ended: the server's final reply says whether all of it
    // came.
    if (!err && got < kTextReadRequest) err = remote->finish();
    // Asked before closeFile, so that the answer tells what happened during the read and not what
    // the close itself did.
    const bool failed = err && host_.ownsFile(remote); // not the user's own stop
    host_.closeFile(remote);
    if (failed) {
        host_.fail("Read failed: ", err, session);
        host_.refreshTimes();
        return out;
    }
    if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    host_.status("Download Complete!");
    host_.activity("Download of text file is complete!");
    host_.refreshTimes();
    out.read = true;
    out.title = "Reading: " + row.name;
    out.text = std::move(text);
    return out;
}

} // namespace tw::engine
