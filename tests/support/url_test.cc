#include "support/url.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using support::url::parse;
using support::url::URL;

// The parsed parts in one line, so that a table row can show them all:
// scheme|opaque|user|host|path|query|fragment, where user is "name" or
// "name:password" and "-" when absent.
std::string parts(const URL& u) {
  std::string user = "-";
  if (u.user) user = u.user->username + (u.user->passwordSet ? ":" + u.user->password : "");
  return u.scheme + "|" + u.opaque + "|" + user + "|" + u.host + "|" + u.path + "|" + u.rawQuery +
         "|" + u.fragment;
}

TEST(URLParse, SplitsTheParts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"HTTPS://Example.COM/x", "https||-|Example.COM|/x||"},
      {"https://user:pa%20ss@host.example:8443/a%20b?q=1%202&r#frag%20x",
       "https||user:pa ss|host.example:8443|/a b|q=1%202&r|frag x"},
      {"http://u@h/", "http||u|h|/||"},
      {"mailto:x", "mailto|x|-||||"},
      {"work.brovik.dira:callback?code=1", "work.brovik.dira|callback|-|||code=1|"},
      {"brovik-work:", "brovik-work||-||||"},
      {"Brovik-Work:///settings", "brovik-work||-||/settings||"},
      {"brovik-work:/inbox", "brovik-work||-||/inbox||"},
      {"brovik-work://inbox/42?tab=files#top", "brovik-work||-|inbox|/42|tab=files|top"},
      {"file:///etc/hosts", "file||-||/etc/hosts||"},
      {"//other.example/p", "||-|other.example|/p||"},
      {"///p", "||-||///p||"},
      {"/inbox?x=1#y", "||-||/inbox|x=1|y"},
      {"inbox", "||-||inbox||"},
      {"", "||-||||"},
      {"http://[::1]:5180/x", "http||-|[::1]:5180|/x||"},
      {"http://[fe80::1%25en0]/", "http||-|[fe80::1%en0]|/||"},
      // IPvFuture literals (RFC 3986), kept as written.
      {"http://[v1.fe]/", "http||-|[v1.fe]|/||"},
      {"http://[V7.a:b]:8080/x", "http||-|[V7.a:b]:8080|/x||"},
      {"http://[vFF.-._~!$&'()*+,;=:]/", "http||-|[vFF.-._~!$&'()*+,;=:]|/||"},
      {"http://b%C3%BCcher.example/",
       "http||-|b\xC3\xBC"
       "cher.example|/||"},
      {"https://h/a b?q=a b", "https||-|h|/a b|q=a b|"},
      {"https://h/p?a?b", "https||-|h|/p|a?b|"},
      {"https://h/x#", "https||-|h|/x||"},
      {"https://h/x#a#b", "https||-|h|/x||a#b"},
  };
  for (const Case& c : cases) {
    auto u = parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message;
    EXPECT_EQ(parts(*u), c.want) << c.in;
  }
}

TEST(URLParse, RefusesMalformedText) {
  const char* cases[] = {
      ":foo",                         // first character ":"
      "://host/",                     //
      "http://x/a\x01",               // control bytes, anywhere in the text
      "http://x/a\x7f",               //
      "http://x/\ta",                 //
      "http://x/#a\nb",               //
      "http://x/?q=\x1f",             //
      "http://x/%zz",                 // malformed escapes in the path
      "http://x/%4",                  //
      "http://x/%",                   //
      "http://x/#%zz",                // ... in the fragment
      "http://%zz/",                  // ... in the host
      "http://%41/",                  // a host may not escape ASCII
      "http://bad host/",             // a host may not hold a space
      "http://host:80x/",             // malformed ports
      "http://host:8080:80/",         //
      "http://::1/",                  //
      "http://[::1/",                 // malformed IPv6 literals
      "http://[::1]x/",               //
      "http://[zz]/",                 //
      "http://[:::]/",                //
      "http://[1::2::3]/",            //
      "http://[12345::]/",            //
      "http://[:1::]/",               //
      "http://[1::2:]/",              //
      "http://[1:2:3:4:5:6:7]/",      //
      "http://[1:2:3:4:5:6:7:8:9]/",  //
      "http://[1:2:3:4:5:6:7::8]/",   //
      "http://[::1.2.3]/",            //
      "http://[::1.2.3.4.5]/",        //
      "http://[::256.1.1.1]/",        //
      "http://[::01.2.3.4]/",         //
      "http://[1.2.3.4::]/",          //
      "http://[1.2.3.4]/",            //
      "http://[:::1%25en0]/",         //
      "http://[fe80::1%25en%2F]/",    // a zone escaping what it may not hold
      "http://a]b/",                  //
      "http://[]/",                   //
      "http://[v1.fe/",               // malformed IPvFuture literals
      "http://[v.fe]/",               //   no version
      "http://[vg.fe]/",              //   a version that is not hex
      "http://[v1]/",                 //   no dot
      "http://[v1.]/",                //   nothing after the dot
      "http://[v1.a b]/",             //
      "http://[v1.a%20b]/",           //   no escapes
      "http://[v1.fe%25en0]/",        //   no zone
      "http://[v1.a[b]/",             //
      "http://[v1.a]]/",              //
      "http://[v1.fe]x/",             //
      "http://[v1.fe]:8x/",           //
      "http://[w1.fe]/",              //
      "http://us er@host/",           // malformed user information
      "http://u%zz@host/",            //
      "1a:b",                         // a colon in the first segment of a relative path
      "a b:c",                        //
  };
  for (const char* c : cases) EXPECT_FALSE(parse(c).ok()) << c;
}

// A bracketed host that is not an IPvFuture (those start with "v") is taken
// exactly when it is an IPv6 address; the C library's own reader of that text
// form is the reference.
TEST(URLParse, BracketedHostsAreExactlyTheIPv6Addresses) {
  const char* pieces[] = {"1",       "ff",       "0", "abcd", "12345", "1.2.3.4", "255.0.0.1",
                          "256.1.1", "01.2.3.4", ":", "::",   "g",     ""};
  std::mt19937 random(1234);
  int addresses = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string host;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) {
      host += pieces[random() % std::size(pieces)];
      if (random() % 3 != 0) host += ':';
    }
    in6_addr address;
    const bool isIPv6 = ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
    addresses += isIPv6;
    EXPECT_EQ(parse("http://[" + host + "]:80/").ok(), isIPv6) << host;
  }
  EXPECT_GT(addresses, 100);  // both outcomes were tried
}

TEST(URLParse, AMalformedEscapeInTheQueryIsKeptAsWritten) {
  auto u = parse("https://h/p?%zz=%");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->rawQuery, "%zz=%");
  EXPECT_EQ(u->toString(), "https://h/p?%zz=%");
}

TEST(URLParse, HostnameAndPort) {
  struct Case {
    const char* in;
    const char* hostname;
    const char* port;
  } cases[] = {
      {"https://Example.COM:8443/x", "Example.COM", "8443"},
      {"https://example.com/", "example.com", ""},
      {"https://example.com:/", "example.com", ""},
      {"http://[::1]:5180/", "::1", "5180"},
      {"http://[::1]/", "::1", ""},
      {"http://[::]/", "::", ""},
      {"http://[1:2:3:4:5:6:7:8]:1/", "1:2:3:4:5:6:7:8", "1"},
      {"http://[1:2:3:4:5:6:7::]/", "1:2:3:4:5:6:7::", ""},
      {"http://[::2:3:4:5:6:7:8]/", "::2:3:4:5:6:7:8", ""},
      {"http://[2001:DB8::1]/", "2001:DB8::1", ""},
      {"http://[::ffff:192.168.0.255]/", "::ffff:192.168.0.255", ""},
      {"http://[1:2:3:4:5:6:0.0.0.0]/", "1:2:3:4:5:6:0.0.0.0", ""},
      {"http://[v1.fe]/", "v1.fe", ""},
      {"http://[V7.a:b]:8080/", "V7.a:b", "8080"},
      {"http://[v7.a:1]/", "v7.a:1", ""},
      {"mailto:x", "", ""},
  };
  for (const Case& c : cases) {
    auto u = parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->port(), c.port) << c.in;
  }
}

TEST(URLToString, WritesTheParsedFormBack) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // The scheme comes back in lower case; the host keeps its case.
      {"HTTPS://Example.COM/x", "https://Example.COM/x"},
      {"HTTPS://App.Example.COM/Path", "https://App.Example.COM/Path"},
      {"https://app.example.com/start?x=1#top", "https://app.example.com/start?x=1#top"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"https://user@host.example:8443/a%20b", "https://user@host.example:8443/a%20b"},
      {"https://u:p%40w@h/", "https://u:p%40w@h/"},
      // Path and fragment are escaped where the syntax needs it; the query is not.
      {"https://host.example/a b", "https://host.example/a%20b"},
      {"https://h/x#a b", "https://h/x#a%20b"},
      {"https://h/x?q=a b", "https://h/x?q=a b"},
      {"https://h/caf\xC3\xA9", "https://h/caf%C3%A9"},
      // An escaping that differs from the default is kept.
      {"https://h/a%2Fb", "https://h/a%2Fb"},
      {"https://h/a%2fb", "https://h/a%2fb"},
      {"https://h/#a%2Fb", "https://h/#a%2Fb"},
      {"https://h/x#!(*)", "https://h/x#!(*)"},
      {"https://h", "https://h"},
      {"https://h?", "https://h?"},
      {"HTTP://[::1]:5180/x", "http://[::1]:5180/x"},
      {"http://[fe80::1%25en0]/", "http://[fe80::1%25en0]/"},
      // A zone byte outside ASCII is written escaped, and reads back.
      {"http://[fe80::1%25en\xD9]:5180/x", "http://[fe80::1%25en%D9]:5180/x"},
      {"http://[fe80::1%25en%D9]:5180/x", "http://[fe80::1%25en%D9]:5180/x"},
      {"HTTP://[V7.a:b]:8080/x", "http://[V7.a:b]:8080/x"},
      {"http://[v1.!$&'()*+,;=]/", "http://[v1.!$&'()*+,;=]/"},
      {"http://b%C3%BCcher.example/", "http://b%C3%BCcher.example/"},
      {"mailto:x", "mailto:x"},
      {"MAILTO:Someone@Example.com", "mailto:Someone@Example.com"},
      {"work.brovik.dira:callback?code=1#f", "work.brovik.dira:callback?code=1#f"},
      {"brovik-work:/x", "brovik-work:/x"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"/inbox?x=1#y", "/inbox?x=1#y"},
      {"./a:b", "./a:b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto u = parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message;
    EXPECT_EQ(u->toString(), c.want) << c.in;
  }
}

// A path that begins with "//" but has no authority before it must not come
// back as a host.
TEST(URLToString, APathThatBeginsWithTwoSlashesStaysAPath) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"brovik-work:/a", "brovik-work:/.//evil.example/x", "brovik-work:/.//evil.example/x"},
      {"/a/b", "..//evil.example/x", "/.//evil.example/x"},
      {"x/..//", "x/..//", "/.//"},
      {"/a/b", "///evil.example/x", "///evil.example/x"},
      {"brovik-work:/a/b", "..//evil.example/x", "brovik-work:////evil.example/x"},
      {"https://app.example/a/b", "..//evil.example/x", "https://app.example//evil.example/x"},
  };
  for (const Case& c : cases) {
    auto base = parse(c.base);
    auto ref = parse(c.ref);
    ASSERT_TRUE(base.ok() && ref.ok()) << c.ref;
    const std::string text = base->resolveReference(*ref).toString();
    EXPECT_EQ(text, c.want) << c.base << " + " << c.ref;
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_NE(back->host, "evil.example") << text;
    EXPECT_EQ(back->toString(), text);
  }
}

TEST(URLResolveReference, FollowsRFC3986Examples) {
  // The normal and abnormal examples of RFC 3986, section 5.4.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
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
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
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
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  auto b = parse(base);
  ASSERT_TRUE(b.ok());
  for (const Case& c : cases) {
    auto ref = parse(c.ref);
    ASSERT_TRUE(ref.ok()) << c.ref;
    EXPECT_EQ(b->resolveReference(*ref).toString(), c.want) << c.ref;
  }
}

TEST(URLResolveReference, AgainstAnOriginWithoutPath) {
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"", "https://app.example"},
      {"inbox", "https://app.example/inbox"},
      {"/inbox?x=1#y", "https://app.example/inbox?x=1#y"},
      {"../../x", "https://app.example/x"},
      {"//other.example/x", "https://other.example/x"},
      {"mailto:x", "mailto:x"},
      {"a%20b", "https://app.example/a%20b"},
      {"a%2Fb", "https://app.example/a%2Fb"},
  };
  auto b = parse("https://app.example");
  ASSERT_TRUE(b.ok());
  for (const Case& c : cases) {
    auto ref = parse(c.ref);
    ASSERT_TRUE(ref.ok()) << c.ref;
    EXPECT_EQ(b->resolveReference(*ref).toString(), c.want) << c.ref;
  }
}

}  // namespace
