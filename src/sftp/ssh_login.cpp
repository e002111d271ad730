// The login, in OpenSSH's order: the agent, the user's default keys, then the site's password
// by "password" and "keyboard-interactive". Only methods the server offers are tried.
#include "sftp/known_hosts.h"
#include "sftp/ssh_connection_impl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::sftp {

namespace {

enum class Outcome { LoggedIn, Refused, Fatal };

std::vector<std::string> splitList(const char* list) {
    std::vector<std::string> out;
    std::stringstream in(list ? list : "");
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

bool has(const std::vector<std::string>& list, const char* name) {
    for (const auto& m : list)
        if (m == name) return true;
    return false;
}

// Whether a private key file needs a passphrase: PEM says so in a header, OpenSSH's own format
// names its cipher ("none" when clear).
bool keyIsEncrypted(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > (1u << 20)) return false;
    if (text.find("ENCRYPTED") != std::string::npos) return true;
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    std::size_t at = text.find(begin);
    if (at == std::string::npos) return false;
    at += begin.size();
    const std::size_t end = text.find("-----END", at);
    std::string body;
    for (std::size_t i = at; i < end && i < text.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) body += text[i];
    std::string raw;
    if (!detail::base64Decode(body, raw)) return false;
    const std::string magic("openssh-key-v1\0", 15);
    if (raw.compare(0, magic.size(), magic) != 0 || raw.size() < magic.size() + 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data()) + magic.size();
    const uint32_t n = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if (n > raw.size() - magic.size() - 4) return false;
    return raw.compare(magic.size() + 4, n, "none") != 0;
}

bool looksLikePasswordPrompt(const std::string& prompt) {
    std::string l;
    for (char c : prompt) l += char(std::tolower(static_cast<unsigned char>(c)));
    return l.find("password") != std::string::npos;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

char* copyForLibssh2(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.data(), s.size() + 1);
    return out;
}

void keyboardCallback(const char* name, int nameLength, const char* instruction,
                      int instructionLength, int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                      LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    auto* impl = static_cast<SshConnection::Impl*>(*abstract);
    std::string heading;
    if (name && nameLength > 0) heading.assign(name, std::size_t(nameLength));
    if (instruction && instructionLength > 0) {
        if (!heading.empty()) heading += "\n";
        heading.append(instruction, std::size_t(instructionLength));
    }
    for (int i = 0; i < count; ++i) {
        std::string prompt(reinterpret_cast<const char*>(prompts[i].text), prompts[i].length);
        std::string answer;
        if (looksLikePasswordPrompt(prompt) && impl->kbdPassword && !impl->kbdPassword->empty() &&
            !impl->kbdPasswordSent) {
            answer = *impl->kbdPassword;
            impl->kbdPasswordSent = true;
        } else if (impl->kbdCancelled || !impl->options.askSecret ||
                   !impl->options.askSecret(heading.empty() ? prompt : heading + "\n" + prompt,
                                            answer)) {
            impl->kbdCancelled = true;
            answer.clear();
        }
        responses[i].text = copyForLibssh2(answer);
        responses[i].length = responses[i].text ? unsigned(answer.size()) : 0;
        wipe(answer);
    }
}

bool isSocketFailure(int rc) {
    return rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_SEND ||
           rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
           rc == LIBSSH2_ERROR_TIMEOUT;
}

// The key could not be decrypted: from the file (no public half) or when signing after the
// server accepted the public half.
bool wrongPassphrase(int rc) {
    return rc == LIBSSH2_ERROR_FILE || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED;
}

} // namespace

net::InetError SshConnection::Impl::login(const std::string& user, const std::string& password) {
    net::InetError err;
    const auto userLength = unsigned(user.size());
    const char* list = run([&] { return libssh2_userauth_list(session, user.c_str(), userLength); },
                           err, options.replyTimeoutMs);
    if (err) return err;
    if (!list) {
        if (libssh2_userauth_authenticated(session)) {
            security.loginMethod = "none";
            notice("Logged in without authentication (the server asked for none)");
            return {};
        }
        return failure(lastErrno(), "asking for the login methods");
    }
    const std::string offered = list; // libssh2's copy goes with the next call
    const std::vector<std::string> methods = splitList(offered.c_str());
    net::InetError fatal;
    // A failed call: the server refused (go on with the next method) or the connection is gone.
    auto judge = [&](int rc) {
        if (err) {
            fatal = err;
            return Outcome::Fatal;
        }
        if (rc == 0) return Outcome::LoggedIn;
        if (closed.load() || isSocketFailure(rc)) {
            fatal = failure(rc, "during the login");
            return Outcome::Fatal;
        }
        return Outcome::Refused;
    };
    auto loggedIn = [&](const std::string& method) {
        security.loginMethod = method;
        notice("Logged in with " + method);
        return net::InetError{};
    };

    if (has(methods, "publickey")) {
        const char* agentSocket = std::getenv("SSH_AUTH_SOCK");
        if (agentSocket && *agentSocket) {
            LIBSSH2_AGENT* agent = libssh2_agent_init(session);
            Outcome outcome = Outcome::Refused;
            std::string comment;
            if (agent && libssh2_agent_connect(agent) == 0 &&
                libssh2_agent_list_identities(agent) == 0) {
                libssh2_agent_publickey* previous = nullptr;
                libssh2_agent_publickey* identity = nullptr;
                while (outcome == Outcome::Refused &&
                       libssh2_agent_get_identity(agent, &identity, previous) == 0) {
                    previous = identity;
                    const int rc = run([&] { return libssh2_agent_userauth(agent, user.c_str(), identity); },
                                       err, options.replyTimeoutMs);
                    outcome = judge(rc);
                    if (outcome == Outcome::LoggedIn && identity->comment) comment = identity->comment;
                }
                libssh2_agent_disconnect(agent);
            }
            if (agent) libssh2_agent_free(agent);
            if (outcome == Outcome::Fatal) return fatal;
            if (outcome == Outcome::LoggedIn)
                return loggedIn("the SSH agent's key" + (comment.empty() ? "" : " " + comment));
        }

        const char* home = std::getenv("HOME");
        const bool ownFolder = options.sshFolder.empty();
        const std::string folder = ownFolder ? std::string(home ? home : "") + "/.ssh" : options.sshFolder;
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            const std::string path = folder + "/" + name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            const std::string shown = ownFolder ? std::string("~/.ssh/") + name : path;
            const std::string publicPath = path + ".pub";
            const char* pub = std::filesystem::is_regular_file(publicPath, ec) ? publicPath.c_str() : nullptr;
            auto attempt = [&](const std::string& passphrase) {
                return run([&] {
                    return libssh2_userauth_publickey_fromfile_ex(session, user.c_str(), userLength,
                                                                  pub, path.c_str(), passphrase.c_str());
                }, err, options.replyTimeoutMs);
            };
            if (!keyIsEncrypted(path)) {
                const Outcome o = judge(attempt(""));
                if (o == Outcome::Fatal) return fatal;
                if (o == Outcome::LoggedIn) return loggedIn("public key " + shown);
                continue;
            }
            // With the public half at hand the server is asked first, so a key it would refuse
            // costs the user no question.
            if (pub) {
                const int rc = attempt("");
                const Outcome o = judge(rc);
                if (o == Outcome::Fatal) return fatal;
                if (o == Outcome::LoggedIn) return loggedIn("public key " + shown);
                if (!wrongPassphrase(rc)) continue;
            }
            // Up to three tries, as OpenSSH gives; the passphrase lives only for the call.
            for (int tries = 0; tries < 3; ++tries) {
                std::string passphrase;
                if (!options.askSecret ||
                    !options.askSecret("Passphrase for key " + shown + ":", passphrase)) {
                    wipe(passphrase);
                    break;
                }
                if (closed.load()) return cancelledError();
                const int rc = attempt(passphrase);
                wipe(passphrase);
                const Outcome o = judge(rc);
                if (o == Outcome::Fatal) return fatal;
                if (o == Outcome::LoggedIn) return loggedIn("public key " + shown);
                if (!wrongPassphrase(rc)) break; // the server refused the key itself
                notice("Wrong passphrase for key " + shown);
            }
        }
    }

    // No password on the site: asked for once, when the server takes one, and kept only for
    // this login.
    struct Typed {
        std::string text;
        ~Typed() { wipe(text); }
    } typed;
    const std::string* secret = &password;
    if (password.empty() && has(methods, "password") && options.askSecret) {
        if (options.askSecret("Password for " + user + "@" + host, typed.text)) secret = &typed.text;
        if (closed.load()) return cancelledError();
    }
    const std::string& pass = *secret;
    bool passwordRefused = false;
    if (has(methods, "password") && !pass.empty()) {
        const int rc = run([&] {
            return libssh2_userauth_password_ex(session, user.c_str(), userLength, pass.c_str(),
                                                unsigned(pass.size()), nullptr);
        }, err, options.replyTimeoutMs);
        const Outcome o = judge(rc);
        if (o == Outcome::Fatal) return fatal;
        if (o == Outcome::LoggedIn) return loggedIn("password");
        passwordRefused = true;
        if (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED)
            return net::makeError(net::ErrorCode::LoginFailure, "the password has expired");
    }
    if (has(methods, "keyboard-interactive") && !passwordRefused) {
        kbdPassword = &pass;
        kbdPasswordSent = false;
        kbdCancelled = false;
        const int rc = run([&] {
            return libssh2_userauth_keyboard_interactive_ex(session, user.c_str(), userLength,
                                                            keyboardCallback);
        }, err, options.replyTimeoutMs);
        kbdPassword = nullptr;
        const Outcome o = judge(rc);
        if (o == Outcome::Fatal) return fatal;
        if (o == Outcome::LoggedIn) return loggedIn("keyboard-interactive");
        passwordRefused = kbdPasswordSent && !kbdCancelled;
    }
    if (closed.load()) return cancelledError();
    if (passwordRefused)
        return net::makeError(net::ErrorCode::IncorrectPassword,
                              "the server refused the password for " + user);
    return net::makeError(net::ErrorCode::LoginFailure,
                          "no login method was accepted (the server offers " + offered + ")");
}

} // namespace tw::sftp
