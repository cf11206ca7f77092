/*
 * Table tests for two URL helpers: one decides whether a service address is acceptable, the other
 * builds the full request URL from a base, a path and a query.
 */
#include "core/ServiceAddress.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// Keys and downloads never travel in the clear: https anywhere, plain http to this machine only.
TEST(ServiceAddress, HttpsAnywherePlainHttpOnlyToThisMachine) {
    struct Case {
        const char* url;
        bool accepted;
    };
    // The whole host has to be a loopback one: any 127.x.x.x, in number form too (127 * 16777216 +
    // 1 = 2130706433), ::1, the IPv4-mapped form, or localhost in any letter case. A name that
    // merely begins like one is refused, and https still needs a host.
    const Case cases[] = {
        {"https://api.openai.com/v1", true},
        {"HTTPS://huggingface.co", true},
        {"http://127.0.0.1:8080/feed.json", true},
        {"http://127.3.4.5/", true},
        {"http://2130706433/", true},  // 127.0.0.1 as one number
        {"http://[::1]:9000/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://localhost/", true},
        {"http://LocalHost:1/", true},
        {"http://example.com/", false},
        {"http://10.0.0.1/", false},
        {"http://[::2]/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"ftp://127.0.0.1/", false},
        {"https:///no-host", false},
        {"not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSecureServiceURL(QUrl(QString::fromLatin1(c.url))), c.accepted) << c.url;
}

// An endpoint keeps the base's own path (a relay's prefix) and its escapes, and the path's.
TEST(ServiceAddress, EndpointJoinsBasePathAndQuery) {
    struct Case {
        const char* base;
        const char* path;
        const char* query;
        const char* url;
    };
    // Slashes at the end of the base don't double up with the path's first one, and the base's own
    // query and fragment are dropped.
    const Case cases[] = {
        {"https://api.example.com", "/v1/models", "", "https://api.example.com/v1/models"},
        {"https://api.example.com//", "/v1/models", "limit=1", "https://api.example.com/v1/models?limit=1"},
        {"http://127.0.0.1:9/relay/?x=1#top", "/v1/chat", "", "http://127.0.0.1:9/relay/v1/chat"},
        {"https://h/a%20b/", "/m/tuned%2Fx:run", "", "https://h/a%20b/m/tuned%2Fx:run"},
    };
    for (const Case& c : cases) {
        const QUrl url = serviceEndpoint(QUrl(QString::fromLatin1(c.base)), QString::fromLatin1(c.path),
                                         QString::fromLatin1(c.query));
        // Compared fully encoded, as the default form would show %20 as a space and hide a lost or
        // doubled escape.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromLatin1(c.url)) << c.base;
    }
}

}  // namespace
