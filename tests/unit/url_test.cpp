#include "support/url.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// RFC 3986 section 5.4: every normal and abnormal example, against its base, read
// by the strict parser ("http:g" is absolute).
TEST(ResolveReference, GivesTheTargetsOfRfc3986Section5_4) {
  const struct {
    const char* reference;
    const char* target;
  } cases[] = {
      // 5.4.1, normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2, abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_reference("http://a/b/c/d;p?q", c.reference), c.target) << c.reference;
  }
}

// The bases that indexes have: a folder's index.json on a server, a file URL of a
// local or UNC index, and a base whose authority has an empty path.
TEST(ResolveReference, ResolvesAgainstTheBasesOfIndexes) {
  const struct {
    const char* base;
    const char* reference;
    const char* target;
  } cases[] = {
      {"https://q.example/r/index.json", "2026.2.0/q.zip", "https://q.example/r/2026.2.0/q.zip"},
      {"https://q.example/r/index.json?sig=1", "q.zip", "https://q.example/r/q.zip"},
      {"https://q.example", "q.zip", "https://q.example/q.zip"},
      {"file:///C:/mirror/index.json", "../other/q.zip", "file:///C:/other/q.zip"},
      {"file://server/share/q/index.json", "a%20b/q.zip", "file://server/share/q/a%20b/q.zip"},
      {"file:///srv/q/index.json", "/abs/q.zip", "file:///abs/q.zip"},
      {"http://127.0.0.1:8443/index.json", "//other/q.zip", "http://other/q.zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_reference(c.base, c.reference), c.target) << c.base << " + " << c.reference;
  }
}

TEST(SplitUrl, KeepsAbsentAndEmptyComponentsApart) {
  EXPECT_EQ(split_url("https://u@h:1/p?q#f"), (UrlParts{"https", "u@h:1", "/p", "q", "f"}));
  EXPECT_EQ(split_url("http://h?#"), (UrlParts{"http", "h", "", "", ""}));
  EXPECT_EQ(split_url("a/b:c"), (UrlParts{std::nullopt, std::nullopt, "a/b:c", std::nullopt, std::nullopt}));
  EXPECT_EQ(split_url("file:///x"), (UrlParts{"file", "", "/x", std::nullopt, std::nullopt}));
  EXPECT_EQ(split_url("HTTPS://user@Example.com:8443/a/b?c#d"),
            (UrlParts{"HTTPS", "user@Example.com:8443", "/a/b", "c", "d"}));
  EXPECT_EQ(split_url("http://[::1]:8080"), (UrlParts{"http", "[::1]:8080", "", std::nullopt, std::nullopt}));
  for (const char* text : {"https://u@h:1/p?q#f", "http://h?#", "a/b:c", "file:///x", "//h", "", "?q"}) {
    EXPECT_EQ(url_text(split_url(text)), text);
  }
}

// The host is what a client connects to: after the last "@" of the user
// information, without the port.
TEST(AuthorityHost, IsWhatAClientConnectsTo) {
  const struct {
    const char* authority;
    const char* host;
  } cases[] = {
      {"h", "h"},           {"h:8080", "h"},         {"u:p@h:1", "h"},       {"127.0.0.1@evil.example", "evil.example"},
      {"a@b@c", "c"},       {"[::1]:8443", "[::1]"}, {"[::1]", "[::1]"},     {"", ""},
      {"user@Example.com:8443", "Example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(authority_host(c.authority), c.host) << c.authority;
}

TEST(AuthorityHost, HasAHostAndAtMostAPortOfDigits) {
  for (const char* authority : {"h", "h:8443", "h:", "u:p@h:1", "[::1]:8443", "a:b@c@h", ""}) {
    EXPECT_TRUE(has_host_and_port(authority)) << authority;
  }
  for (const char* authority : {"u:secret", "h:8o", "h:1:2", "[::1]x", "u@h:p"}) {
    EXPECT_FALSE(has_host_and_port(authority)) << authority;
  }
}

TEST(LoopbackHost, IsThisMachineSpelledOneWay) {
  for (const char* host :
       {"localhost", "LocalHost", "127.0.0.1", "127.255.255.255", "127.1.20.3", "127.1.2.3", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // A spelling that some client may read as another address counts as another host.
  for (const char* host : {"", "127.1", "127.0.0", "127.0.0.256", "127.0.0.01", "0127.0.0.1", "0x7f.0.0.1",
                           "128.0.0.1", "127.0.0.1.evil.example", "localhost.", "localhost.evil.example",
                           "[::2]", "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]", "127.0.0.1 ", "2130706433",
                           "example.com", "localhost.example.com", "127.0.0.1.5", "127.0.0.1a", "::1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(UrlWithoutPassword, HidesThePasswordOfAnyUrlOrWhatMayBeOne) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@h/p?q#f", "https://user:***@h/p?q#f"},
      {"https://user:s:e@h:8443/", "https://user:***@h:8443/"},
      {"https://:secret@h/", "https://:***@h/"},
      {"https://a:b@c@h/", "https://a:***@h/"},
      {"https://u:p%40ss@[::1]:8443/", "https://u:***@[::1]:8443/"},
      // Whatever the scheme, refused or not.
      {"http://ci:tok3n@host/", "http://ci:***@host/"},
      {"ftp://user:s3cret@host/", "ftp://user:***@host/"},
      {"HTTPS://u:p@h", "HTTPS://u:***@h"},
      // A URL that a URL carries.
      {"https://h/go?next=https://u:p@other/x", "https://h/go?next=https://u:***@other/x"},
      // Nothing to hide: a user name alone, an "@" or ":" of the path, no URL.
      {"https://user@h/", "https://user@h/"},
      {"https://h:8443/a@b:c", "https://h:8443/a@b:c"},
      {"https://h/@scope/q.zip", "https://h/@scope/q.zip"},
      {"file:///x", "file:///x"},
      {"file:///C:/Users/a@b:c/index.json", "file:///C:/Users/a@b:c/index.json"},
      {"not a url", "not a url"},
      {"C:\\mirror@v2\\index.json", "C:\\mirror@v2\\index.json"},
      {"", ""},
      // No well-formed URL: a "/" or a space in the password, backslashes, no "//",
      // no scheme. In doubt, masked.
      {"https://u:p/w@h/", "https://u:***@h/"},
      {"https://u:my secret@h/index.json", "https://u:***@h/index.json"},
      {"https:\\\\u:p@h\\", "https:\\\\u:***@h\\"},
      {"https:u:p@h/", "https:***@h/"},
      {"ci:tok3n@host/index.json", "ci:***@host/index.json"},
      {"https://u:p@h/a b", "https://u:***@h/a b"},
      {"\\\\u:p@server\\share", "\\\\u:***@server\\share"},
      {"https://u:p@h:80/x\\y@z", "https://u:***@z"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_without_password(c.url), c.shown) << c.url;
  // What messages show: masked, then written out.
  EXPECT_EQ(shown_url("https://u:p\x1b[2J@h/\x1b]0;x\u202E"), "https://u:***@h/\\u001b]0;x\\u202e");
}

TEST(UrlText, AllowsOnlyRfc3986CharactersAndWholeEscapes) {
  for (const char* good : {"https://h/a-b_c.~d/%20%aF?x=1&y=(2)#f", "", "a/b;c=d", "[::1]"}) {
    EXPECT_TRUE(is_url_text(good)) << good;
  }
  for (const char* bad : {"a b", "a\\b", "%", "%2", "%zz", "a%2", "\xC3\xA9", "a\"b", "a<b>", "a{b}", "a|b", "a^b",
                          "a`b", "a\tb"}) {
    EXPECT_FALSE(is_url_text(bad)) << bad;
  }
  EXPECT_EQ(percent_decode("a%20b%2Fc%c3%a9"), "a b/c\xC3\xA9");
  EXPECT_FALSE(percent_decode("a%2").has_value());
  EXPECT_FALSE(percent_decode("%g0").has_value());
}

}  // namespace
}  // namespace quillet
