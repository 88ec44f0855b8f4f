#include "support/http_transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/https_server.h"

namespace {

// The one TLS policy of the program: the system store, the development service's CA (named at
// run time, development builds) and a CA a test names; a server signed by anything else fails.
TEST(HttpTransport, TrustsOnlyTheSystemStoreAndTheDevelopmentCa) {
    fakes::HttpsServer server;
    ASSERT_TRUE(server.ok()) << "test TLS server could not start";
    server.route("/x", {"HTTP/1.1 200 OK\r\nContent-Length: 2", {"ok"}});
    const std::string ca = server.ca_file().string();
    struct Case {
        const char* name;
        std::string request_ca;
        std::string development_ca;
        bool trusted;
    } cases[] = {
        {"no extra CA", "", "", false},
        {"the development CA", "", ca, true},
        {"a test's CA", ca, "", true},
        {"a test's CA over another development CA", ca, "/nonexistent/ca.pem", true},
        {"an unreadable development CA", "", "/nonexistent/ca.pem", false},
    };
    for (const auto& c : cases) {
        if (c.development_ca.empty())
            ::unsetenv("VELMORIAN_DEV_CA_FILE");
        else
            ::setenv("VELMORIAN_DEV_CA_FILE", c.development_ca.c_str(), 1);
        support::http::Request request;
        request.url = server.url("/x");
        request.extra_ca = c.request_ca;
        auto got = support::http::fetch(request);
        EXPECT_EQ(got.has_value(), c.trusted) << c.name << ": " << (got ? "" : got.error().text);
        if (got) {
            EXPECT_EQ(got->head.status, 200) << c.name;
            EXPECT_EQ(got->body, "ok") << c.name;
        } else {
            EXPECT_FALSE(got.error().answered) << c.name;
        }
    }
    ::unsetenv("VELMORIAN_DEV_CA_FILE");
}

// Makes the library's own default trust store (bundle and folder, wherever it was built to look)
// hold only `ca`, in a mount namespace of the calling process alone. Empty when done, else why
// not. The process must be single-threaded when it is not root (a user namespace is needed).
std::string trust_only(const std::filesystem::path& ca, const std::filesystem::path& scratch) {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (!info->cainfo && !info->capath) return "the library has no default trust store";
    if (::unshare(CLONE_NEWNS) != 0) {
        const auto uid = ::getuid(), gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "cannot make a mount namespace";
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mounts private";
    // A folder in the library's hashed form, and a bundle; both hold the one CA.
    const auto folder = scratch / "certs";
    std::filesystem::create_directories(folder);
    const auto hash_file = scratch / "hash";
    if (std::system(("openssl x509 -hash -noout -in " + ca.string() + " > " + hash_file.string())
                        .c_str()) != 0)
        return "openssl cannot hash the CA";
    std::string hash;
    std::ifstream(hash_file) >> hash;
    std::filesystem::copy_file(ca, folder / (hash + ".0"));
    const auto bundle = scratch / "bundle.pem";
    std::filesystem::copy_file(ca, bundle);
    std::filesystem::path cainfo = info->cainfo ? info->cainfo : "";
    std::filesystem::path capath = info->capath ? info->capath : "";
    if (!cainfo.empty() && cainfo.parent_path() == capath)
        std::filesystem::copy_file(ca, folder / cainfo.filename());
    if (!capath.empty() &&
        ::mount(folder.c_str(), capath.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return "cannot bind over " + capath.string();
    if (!cainfo.empty() && cainfo.parent_path() != capath &&
        ::mount(bundle.c_str(), cainfo.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "cannot bind over " + cainfo.string();
    return {};
}

// A server signed by a CA of the system store is trusted, with or without an extra CA besides.
// Run in a child process, whose system store is made to hold the test CA alone.
TEST(HttpTransport, TrustsTheSystemStoreAloneAndBesideAnExtraCa) {
    fakes::HttpsServer server;
    ASSERT_TRUE(server.ok()) << "test TLS server could not start";
    server.route("/x", {"HTTP/1.1 200 OK\r\nContent-Length: 2", {"ok"}});
    const auto& pki = fakes::TestPki::get();
    const auto scratch = pki.dir / "system-store";
    ::unsetenv("VELMORIAN_DEV_CA_FILE");

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string out = trust_only(pki.ca, scratch);
        if (out.empty()) {
            struct Case {
                const char* name;
                std::filesystem::path extra_ca;
            } cases[] = {
                {"no extra CA", ""},
                // A certificate of the same test PKI that signs nothing the server sends.
                {"an unrelated extra CA", pki.wrong_cert},
            };
            for (const auto& c : cases) {
                support::http::Request request;
                request.url = server.url("/x");
                request.extra_ca = c.extra_ca;
                auto got = support::http::fetch(request);
                if (!got)
                    out += std::string(c.name) + ": " + got.error().text + "\n";
                else if (got->body != "ok")
                    out += std::string(c.name) + ": the body is " + got->body + "\n";
            }
        }
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "");
}

// A session carries nothing of one answer into the next: an answer whose first header line is
// a continuation (nothing before it to continue) once reached the library's freed record of the
// previous answer's last header. It fails or answers; the session goes on working either way.
TEST(HttpTransport, ASessionTakesAFoldedFirstHeaderAfterAnotherAnswer) {
    fakes::HttpsServer server;
    ASSERT_TRUE(server.ok()) << "test TLS server could not start";
    server.route("/plain", fakes::HttpsResponse::with_body("ok"));
    server.route("/folded", {"HTTP/1.1 200 OK\r\n\tContinued: value\r\nContent-Length: 2", {"ok"}});
    support::http::Session session;
    auto get = [&](const char* path) {
        support::http::Request request;
        request.url = server.url(path);
        request.extra_ca = server.ca_file();
        return support::http::fetch(request, &session);
    };
    for (int round = 0; round < 3; ++round) {
        auto plain = get("/plain");
        ASSERT_TRUE(plain) << plain.error().text;
        EXPECT_EQ(plain->body, "ok");
        auto folded = get("/folded");
        if (folded)
            EXPECT_EQ(folded->head.status, 200);
        else
            EXPECT_FALSE(folded.error().text.empty());
    }
}

}  // namespace
