/*
 * Tests tandrel::Url, a wrapper over libcurl's URL interface. The tests set and read each part,
 * check the error code each failure throws, and show that unparsable text fails only when read,
 * that copies share one handle, and how IPv6 hosts and the parse and escape helpers behave.
 * thrownCode turns a throw into a plain number, so most tests compare against literal codes.
 * supportsProtocol skips cases that depend on how libcurl was built.
 */
#include "network/Url.h"

#include "network/CurluCategory.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using tandrel::Url;

namespace {

bool supportsProtocol(const std::string& name)
{
    // Walks libcurl's null-terminated list of built-in protocol names and compares each one
    // exactly, so name must use libcurl's spelling.
    for (const char* const* protocol = curl_version_info(CURLVERSION_NOW)->protocols; *protocol; ++protocol) {
        if (name == *protocol)
            return true;
    }
    return false;
}

// The value of the std::error_code that action throws; fails the test when it
// throws nothing or anything else (a std::system_error included).
int thrownCode(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::error_code& ec) {
        EXPECT_EQ(tandrel::curlu_category(), ec.category());
        return ec.value();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw a std::exception instead of a std::error_code: " << e.what();
        return -1;
    }
    // Returning 0 when nothing is thrown makes EXPECT_NE(0, ...) checks fail as well, not only the
    // EXPECT_EQ ones.
    ADD_FAILURE() << "threw nothing";
    return 0;
}

} // namespace

TEST(Url, BuiltFromPartsWithoutPortHasNoPortPart)
{
    Url url;
    url.setScheme("https");
    url.setHost("gateway.example");
    EXPECT_EQ("", url.port());
    // toString adds a root path "/" even though no path was ever set.
    EXPECT_EQ("https://gateway.example/", url.toString());

    url.setPort("8443");
    EXPECT_EQ("8443", url.port());
    EXPECT_EQ("https://gateway.example:8443/", url.toString());
}

TEST(Url, PortRules)
{
    Url url("https://h:8443/");
    url.setPort("");
    EXPECT_EQ("8443", url.port()) << "an empty port text must leave the port alone";

    // A rejected port leaves the stored one in place, as the check after these three shows: a
    // name, zero and one past 65535 all fail.
    EXPECT_EQ(4, thrownCode([&] { url.setPort("https"); }));
    EXPECT_EQ(4, thrownCode([&] { url.setPort("0"); }));
    EXPECT_EQ(4, thrownCode([&] { url.setPort("65536"); }));
    EXPECT_EQ("8443", url.port());
}

TEST(Url, MissingPartsThrowTheirOwnCode)
{
    const Url url("https://h/");
    EXPECT_EQ(11, thrownCode([&] { url.user(); }));
    EXPECT_EQ(12, thrownCode([&] { url.password(); }));
    EXPECT_EQ(13, thrownCode([&] { url.options(); }));
    EXPECT_EQ(16, thrownCode([&] { url.query(); }));
    EXPECT_EQ(17, thrownCode([&] { url.fragment(); }));
    // A default-constructed Url has no scheme. Its toString fails with the same code that text
    // which never parsed gives when read.
    EXPECT_EQ(10, thrownCode([] { Url().scheme(); }));
    EXPECT_EQ(14, thrownCode([] { Url().toString(); }));
}

TEST(Url, UnparsableTextThrowsOnlyWhenReadFrom)
{
    // Constructing from bad text does not throw; the error only surfaces from a getter.
    Url url("not a url");
    EXPECT_EQ(14, thrownCode([&] { url.host(); }));
    EXPECT_EQ(14, thrownCode([] { Url(std::string("://")).host(); }));
}

TEST(Url, EveryPartRoundTrips)
{
    Url url("https://h/");
    url.setUser("me");
    url.setPassword("pw");
    url.setPath("/com/win/TandrelUD.exe");
    url.setQuery("a=1");
    url.setFragment("top");
    EXPECT_EQ("me", url.user());
    EXPECT_EQ("pw", url.password());
    EXPECT_EQ("/com/win/TandrelUD.exe", url.path());
    EXPECT_EQ("a=1", url.query());
    EXPECT_EQ("top", url.fragment());
    EXPECT_EQ("https://me:pw@h/com/win/TandrelUD.exe?a=1#top", url.toString());

    // The URL interface takes only schemes libcurl was built for, and the
    // Windows build speaks HTTP and HTTPS only.
    if (supportsProtocol("imap")) {
        Url imap("imap://me;AUTH=PLAIN@h/");
        EXPECT_EQ("AUTH=PLAIN", imap.options());
        imap.setOptions("AUTH=LOGIN");
        EXPECT_EQ("AUTH=LOGIN", imap.options());
    }

    url.setUrl("http://other:81/x");
    EXPECT_EQ("other", url.host());
    EXPECT_EQ("81", url.port());
}

TEST(Url, CopiesShareOneHandle)
{
    const Url original("https://h/old");
    // The copy shares the original's handle, so setPath on the copy shows through the const
    // original.
    Url copy = original;
    copy.setPath("/com/win/TandrelUD.exe");
    EXPECT_EQ("/com/win/TandrelUD.exe", original.path());
    EXPECT_EQ(original.toString(), copy.toString());
}

TEST(Url, Ipv6HostAndZoneId)
{
    Url url("https://[::1]:8443/x");
    EXPECT_EQ("[::1]", url.host());
    EXPECT_EQ("8443", url.port());

    // "%25" is the escaped '%' that separates the zone id from the address.
    Url scoped("https://[fe80::1%25eth0]/");
    EXPECT_EQ("eth0", scoped.zoneId());
    scoped.setZoneId("eth1");
    EXPECT_EQ("https://[fe80::1%25eth1]/", scoped.toString());

    Url bare;
    bare.setScheme("https");
    EXPECT_NE(0, thrownCode([&] { bare.setHost("::1"); })) << "an unbracketed IPv6 address is no host";
}

TEST(Url, FailingGettersReleaseLibcurlsText)
{
    // Under LeakSanitizer a text kept on a failing path shows as a leak.
    const Url url("https://h/");
    // Repeats the failing read 100 times so that any per-call leak grows with the loop. port()
    // returns "" for a missing port instead of throwing.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(16, thrownCode([&] { url.query(); }));
        EXPECT_EQ("", url.port());
    }
}

TEST(Url, ParseSaysWhatIsWrongAndSettersEscape)
{
    std::error_code ec;
    EXPECT_EQ("https://127.0.0.1:8443/a", Url::parse("https://127.0.0.1:8443/a", ec).toString());
    EXPECT_FALSE(ec);
    const std::pair<const char*, CURLUcode> wrong[] = {
        {"https://127.0.0.1:99999/", CURLUE_BAD_PORT_NUMBER},
        {"http://[::1/", CURLUE_BAD_IPV6},
        {"no scheme", CURLUE_BAD_SCHEME},
    };
    for (const auto& [text, code] : wrong) {
        const Url url = Url::parse(text, ec);
        EXPECT_EQ(std::error_code(code, tandrel::curlu_category()), ec) << text;
        // A failed parse yields an empty Url, so any later read throws CURLUE_NO_HOST.
        EXPECT_EQ(CURLUE_NO_HOST, thrownCode([&url] { url.host(); })) << "an empty URL";
    }

    // escape keeps letters, digits and "-._~" and writes every other byte, including the two UTF-8
    // bytes, as upper-case %XX.
    EXPECT_EQ("a%20b%26c%3D%2F%C3%A9-._~", Url::escape("a b&c=/\xC3\xA9-._~"));
    Url url("https://127.0.0.1/files");
    // appendPath escapes '/' and '?' inside the segment, and appendQuery escapes the value's '&'
    // and joins the pairs with '&'.
    url.appendPath("reports/2024?.csv");
    url.appendQuery("q", "a&b");
    url.appendQuery("n", "1");
    // libcurl writes escapes in lower case.
    EXPECT_EQ("https://127.0.0.1/files/reports%2f2024%3f.csv?q=a%26b&n=1", url.toString());
}
