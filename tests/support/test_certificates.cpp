/*
 * Makes the TLS tests' keys and certificates by running the openssl command line in a temporary
 * folder, once per process. The first request builds a CA, lets it sign three server certificates
 * and adds a self-signed one; later requests get the same paths. The trust functions then point
 * OpenSSL at that CA, or back to its defaults, through environment variables. A failed step leaves
 * a text in `error` instead of throwing.
 */
#include "test_certificates.h"

#include "pyftpd_server.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tw::test {

namespace {

// EC keys: made in milliseconds, where RSA keys would slow every test process down.
constexpr const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Runs through the shell and discards all output, so a caller learns only whether the exit status
// was 0.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps spaces in a path together for the shell; the text must not contain a single quote itself.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

TestCertificates make(const std::string& dir) {
    TestCertificates c;
    auto in = [&](const std::string& name) { return dir + "/" + name; };
    c.caFile = in("ca.pem");
    // copy_extensions carries the subjectAltName from each request into the certificate; without
    // it the signed certificates would name no address. The policy asks for a common name alone.
    writeFile(in("ca.cnf"),
              "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " + in("index.txt") +
                  "\nnew_certs_dir = " + dir + "\nserial = " + in("serial") +
                  "\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                  "unique_subject = no\nemail_in_dn = no\n[any]\ncommonName = supplied\n");
    // `openssl ca` needs both files beforehand: an empty database and the next serial number. It
    // counts up from 01, so the second certificate gets 02.
    writeFile(in("index.txt"), "");
    writeFile(in("serial"), "01\n");
    if (!run("openssl req -x509 " + std::string(kKey) + " -keyout " + quoted(in("ca.key")) +
             " -out " + quoted(c.caFile) + " -subj '/CN=Tidewell Test CA' -days 3650")) {
        c.error = "openssl could not make the test CA";
        return c;
    }
    // Key and certificate in one file, as servers take them.
    auto signedBy = [&](const std::string& name, const std::string& cn, const std::string& alt,
                        const std::string& dates) {
        // A new key and request come first, then the CA's signature. `openssl ca` accepts explicit
        // start and end dates, which the expired certificate needs. An empty result means a step
        // failed.
        std::string key = in(name + ".key"), csr = in(name + ".csr"), crt = in(name + ".crt");
        if (!run("openssl req -new " + std::string(kKey) + " -keyout " + quoted(key) + " -out " +
                 quoted(csr) + " -subj '/CN=" + cn + "' -addext 'subjectAltName=" + alt + "'") ||
            !run("openssl ca -batch -notext -config " + quoted(in("ca.cnf")) + " -cert " +
                 quoted(c.caFile) + " -keyfile " + quoted(in("ca.key")) + " -in " + quoted(csr) +
                 " -out " + quoted(crt) + " " + dates))
            return std::string();
        std::string pem = in(name + ".pem");
        writeFile(pem, readFile(key) + readFile(crt));
        return pem;
    };
    c.server = signedBy("server", "localhost", "IP:127.0.0.1,IP:::1,DNS:localhost", "-days 3650");
    // Chains to the CA and is in date, so only the name check fails against 127.0.0.1.
    c.otherName = signedBy("other", "other.example", "DNS:other.example", "-days 3650");
    // The address matches and the CA signed it, so only the validity period, January 2020, is
    // wrong.
    c.expired = signedBy("expired", "127.0.0.1", "IP:127.0.0.1",
                         "-startdate 20200101000000Z -enddate 20200201000000Z");
    // Right address and dates, but no CA behind it: only the chain of trust fails.
    std::string selfKey = in("self.key"), selfCrt = in("self.crt");
    if (run("openssl req -x509 " + std::string(kKey) + " -keyout " + quoted(selfKey) + " -out " +
            quoted(selfCrt) +
            " -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1' -days 3650")) {
        c.selfSigned = in("self.pem");
        writeFile(c.selfSigned, readFile(selfKey) + readFile(selfCrt));
    }
    if (c.server.empty() || c.otherName.empty() || c.expired.empty() || c.selfSigned.empty())
        c.error = "openssl could not make the test certificates";
    return c;
}

} // namespace

const TestCertificates& testCertificates() {
    static std::once_flag once;
    static std::unique_ptr<TempDir> dir;
    static TestCertificates certs;
    // call_once makes other threads wait until the files exist, so no caller sees half-filled
    // paths.
    std::call_once(once, [] {
        dir = std::make_unique<TempDir>();
        certs = make(dir->path()); // removed at exit, after every server of the process
    });
    return certs;
}

// Changes the environment of the whole process, so call it before making the TLS contexts that
// should see it.
void trustTestCa() {
    setenv("SSL_CERT_FILE", testCertificates().caFile.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    // An empty folder: the system's own store must not vouch for anything in these tests.
    static TempDir none;
    setenv("SSL_CERT_DIR", none.path().c_str(), 1);
}

// Removes both variables; values they had before trustTestCa() are not brought back.
void distrustTestCa() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

std::string fingerprintOf(const std::string& pemFile) {
    std::string command = "openssl x509 -noout -fingerprint -sha256 -in " + quoted(pemFile);
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return {};
    // A SHA-256 fingerprint is 32 bytes, 95 characters with its colons, so the line fits easily.
    // When openssl fails it prints nothing here and the result is empty.
    char line[512] = {};
    std::string out = fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    std::size_t eq = out.find('=');
    if (eq == std::string::npos)
        return {};
    // "sha256 Fingerprint=AB:CD\n" becomes "AB:CD\n", and the loop below drops the line end.
    out = out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace tw::test
