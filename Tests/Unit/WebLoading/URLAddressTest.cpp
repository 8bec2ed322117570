#include <string>

#include <gtest/gtest.h>

#include "Common/Platform/Linux/URLAddress.h"

namespace utilia::platform {
namespace {

TEST(URLAddress, OfTheWebIsBroughtIntoASCII) {
    const std::pair<std::string, std::string> accepted[] = {
        {"http://example.com", "http://example.com"},
        {"HTTPS://example.com/", "https://example.com/"},
        {"http://user:word@example.com:8080/a?b#c", "http://user:word@example.com:8080/a?b#c"},
        {"http://[::1]:80/x", "http://[::1]:80/x"},
        {"http://127.0.0.1?q", "http://127.0.0.1?q"},
        {"http://bücher.example/ä?ö", "http://xn--bcher-kva.example/%C3%A4?%C3%B6"},
        {"http://example.com/a%20b", "http://example.com/a%20b"},
        {"http://a@b@example.com/", "http://a@b@example.com/"},
    };
    for (const auto& [url, text] : accepted) {
        const auto address = parseURLAddress(url);
        ASSERT_TRUE(address) << url << ": " << address.error().description;
        EXPECT_EQ(address->kind, URLAddress::Kind::Web);
        EXPECT_EQ(address->text, text);
    }
}

TEST(URLAddress, OfAFileIsItsPath) {
    const std::pair<std::string, std::string> accepted[] = {
        {"file:///a/b", "/a/b"}, {"file://localhost/a", "/a"},
        {"file:/a", "/a"},       {"FILE:///a%20b%C3%A4", "/a bä"},
        {"file:///a?b#c", "/a"}, {"file:///a%2Fb", "/a/b"},
        {"file:///ä", "/ä"},
    };
    for (const auto& [url, path] : accepted) {
        const auto address = parseURLAddress(url);
        ASSERT_TRUE(address) << url << ": " << address.error().description;
        EXPECT_EQ(address->kind, URLAddress::Kind::File);
        EXPECT_EQ(address->text, path);
    }
}

TEST(URLAddress, WhatIsNoneIsRefused) {
    for (const std::string& url : {std::string(""),
                                   std::string("http://"),
                                   std::string("http:///path"),
                                   std::string("http:example.com"),
                                   std::string("http://:80/"),
                                   std::string("http://a b/"),
                                   std::string("http://example.com/a b"),
                                   std::string("http://example.com/\n"),
                                   std::string("http://example.com/\0x", 21),
                                   std::string("http://\xFF/"),
                                   std::string("http://[::1/"),
                                   std::string("http://user@/"),
                                   std::string("file://other/a"),
                                   std::string("file:a"),
                                   std::string("file://"),
                                   std::string("file:///a%"),
                                   std::string("file:///a%0"),
                                   std::string("file:///a%00b"),
                                   std::string("file:///a%zz"),
                                   std::string("http://ä ö/"),
                                   std::string("http://\u202e/")}) {
        const auto address = parseURLAddress(url);
        ASSERT_FALSE(address) << url;
        EXPECT_TRUE(address.error().is(URLErrorCode::BadURL)) << url;
    }
}

TEST(URLAddress, OtherSchemesAreNotSupported) {
    for (const char* url :
         {"ftp://example.com/", "gopher://example.com", "data:,x", "mailto:a@b", "example.com",
          "/path", "://example.com", "ht tp", "1http://example.com", "javascript:x",
          "smb://host/share", "dict://host"}) {
        const auto address = parseURLAddress(url);
        ASSERT_FALSE(address) << url;
        EXPECT_TRUE(address.error().is(
            std::string_view(url) == "ht tp" ? URLErrorCode::BadURL : URLErrorCode::UnsupportedURL))
            << url;
    }
}

}  // namespace
}  // namespace utilia::platform
