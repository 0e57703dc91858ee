// IDNA conversion of names, addresses and URLs, and its status texts.
#include "runtime/idn.h"

#include <cstring>

#include "runtime/child.h"
#include "support/printed.h"
#include "support/sandbox.h"

namespace sorvane::test {
namespace {

class IdnTest : public SandboxTest {};

TEST_F(IdnTest, StatusTextsFollowTheLibraryCodes) {
    const std::pair<int, const char*> expected[] = {
        {0, "Success"},         {1, "Stringprep error"},
        {2, "Punycode error"},  {3, "Contains non-LDH characters"},
        {4, "Contains minus"},  {5, "Invalid length"},
        {6, "ACE prefix not found"}, {7, "Verify error"},
        {8, "ACE prefix found"}, {9, "Iconv error"},
        {201, "Cannot allocate buffer"}, {10, "Unknown error"},
        {202, "Unknown error"}, {-1, "Unknown error"},
    };
    for (const auto& [status, text] : expected)
        EXPECT_STREQ(idn_status_text(status), text) << status;
}

TEST_F(IdnTest, UnicodeNameBecomesAceLabels) {
    EXPECT_EQ(idn_toascii("bücher.example"), "xn--bcher-kva.example");
    EXPECT_EQ(idn_toascii("пример.испытание"), "xn--e1afmkfd.xn--80akhbyknj4f");
    EXPECT_EQ(idn_last_status(), 0);
}

TEST_F(IdnTest, AsciiNamePassesThroughSafeConversionUnchanged) {
    EXPECT_EQ(idn_toascii_safe("Example.COM"), "Example.COM");
    EXPECT_EQ(idn_toascii_safe("xn--bcher-kva.example"), "xn--bcher-kva.example");
}

TEST_F(IdnTest, FailedConversionStoresTheStatus) {
    EXPECT_EQ(idn_toascii("a..b"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 5);
    EXPECT_EQ(idn_toascii(std::string(64, 'x') + ".example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 5);
}

TEST_F(IdnTest, UnassignedCodePointAndBadUtf8FailWithTheirStatus) {
    EXPECT_EQ(idn_toascii("\u0221x.example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 1);
    EXPECT_EQ(idn_toascii("\xff.example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 9);
}

TEST_F(IdnTest, NameWithZeroByteIsRefusedWhole) {
    EXPECT_EQ(idn_toascii(std::string("good.example\0bad", 16)), std::nullopt);
    EXPECT_EQ(idn_last_status(), 3);
    EXPECT_THROW(crelm::idn::to_ascii(std::string("a\0b", 3)), crelm::idn::IdnaError);
}

TEST_F(IdnTest, SafeConversionFailureEndsTheProcess) {
    const auto result = run_in_child([] {
        idn_toascii_safe("a..b");
        return 0;
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "idn_toascii_safe(a..b) failed: Invalid length\n");
    EXPECT_EQ(result.out, result.err);
}

TEST_F(IdnTest, ToUnicodeReversesAceLabels) {
    EXPECT_EQ(idn_tounicode("xn--bcher-kva.example"), "bücher.example");
    EXPECT_EQ(idn_tounicode("plain.example"), "plain.example");
    EXPECT_EQ(crelm::idn::to_unicode("xn--e1afmkfd.xn--80akhbyknj4f"), "пример.испытание");
}

TEST_F(IdnTest, ToUnicodeFailureStoresTheStatus) {
    EXPECT_EQ(idn_tounicode("\xff.example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 9);
    EXPECT_EQ(idn_tounicode("xn--bcher-kva.example"), "bücher.example");
    EXPECT_EQ(idn_last_status(), 0);
    try {
        crelm::idn::to_unicode("\xff.example");
        FAIL() << "no exception";
    } catch (const crelm::idn::IdnaError& error) {
        EXPECT_EQ(error.status(), 9);
        EXPECT_STREQ(error.what(), "Iconv error");
    }
}

TEST_F(IdnTest, EmailConversionConvertsOnlyTheDomain) {
    EXPECT_EQ(idn_email_toascii("Jörg.Info@bücher.example"), "Jörg.Info@xn--bcher-kva.example");
    EXPECT_EQ(idn_email_toascii("@bücher.example"), "@xn--bcher-kva.example");
    EXPECT_EQ(idn_email_toascii_safe("info@Example.COM"), "info@Example.COM");
}

TEST_F(IdnTest, EmailWithoutAtSignYieldsNothing) {
    EXPECT_EQ(idn_toascii("a..b"), std::nullopt);
    EXPECT_EQ(idn_email_toascii("no-at-sign.example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 0);
}

TEST_F(IdnTest, EmailWithTwoAtSignsFailsOnTheDomainPart) {
    EXPECT_EQ(idn_email_toascii("a@b@c.example"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 3);
    EXPECT_EQ(idn_email_toascii("a@bü@c.example"), std::nullopt);
}

TEST_F(IdnTest, EmailWithBadDomainStoresItsStatus) {
    EXPECT_EQ(idn_email_toascii("info@a..b"), std::nullopt);
    EXPECT_EQ(idn_last_status(), 5);
}

TEST_F(IdnTest, SafeEmailConversionFailureEndsTheProcess) {
    const auto result = run_in_child([] {
        idn_email_toascii_safe("info@a..b");
        return 0;
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "idn_email_toascii_safe(info@a..b) failed: Invalid length\n");
    EXPECT_EQ(result.out, result.err);
}

TEST_F(IdnTest, UrlKeepsSchemeUserPortAndPathAndConvertsTheHost) {
    const char* url = idn_url_toascii("https://jörg:secret@bücher.example:8443/päth/x?q=ü#frag");
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "https://jörg:secret@xn--bcher-kva.example:8443/päth/x?q=ü#frag");
}

TEST_F(IdnTest, UrlWithoutSchemeOrPath) {
    EXPECT_STREQ(idn_url_toascii("bücher.example"), "xn--bcher-kva.example");
    EXPECT_STREQ(idn_url_toascii("ftp://bücher.example/"), "ftp://xn--bcher-kva.example/");
    EXPECT_STREQ(idn_url_toascii("http://user@host.example"), "http://user@host.example");
}

TEST_F(IdnTest, UrlBufferIsSharedBetweenCalls) {
    const char* first = idn_url_toascii("http://bücher.example/a");
    const char* second = idn_url_toascii("http://other.example/b");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "http://other.example/b");
}

TEST_F(IdnTest, UrlResultIsCutAt4095Characters) {
    const std::string path = "/" + std::string(5000, 'p');
    const char* url = idn_url_toascii("http://bücher.example" + path);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::strlen(url), 4095u);
    EXPECT_EQ(std::string(url).substr(0, 29), "http://xn--bcher-kva.example/");
}

TEST_F(IdnTest, EmptyUrlIsReportedAsNoMatch) {
    const char* url = "unset";
    const Printed printed = printed_by([&] { url = idn_url_toascii(""); });
    EXPECT_EQ(url, nullptr);
    EXPECT_EQ(printed.err, "regexec() failed: No match\n");
    EXPECT_EQ(printed.out, printed.err);
}

TEST_F(IdnTest, UrlWithUnconvertibleHostIsReported) {
    const char* url = "unset";
    const Printed printed = printed_by([&] { url = idn_url_toascii("http://a..b/path"); });
    EXPECT_EQ(url, nullptr);
    EXPECT_EQ(printed.err, "idn_toascii() failed: Invalid length\n");
}

TEST_F(IdnTest, ObjectLayerThrowsIdnaErrorWithTheStatus) {
    EXPECT_EQ(crelm::idn::to_ascii("bücher.example"), "xn--bcher-kva.example");
    try {
        crelm::idn::to_ascii("a..b");
        FAIL() << "no exception";
    } catch (const crelm::idn::IdnaError& error) {
        EXPECT_EQ(error.status(), 5);
        EXPECT_STREQ(error.what(), "Invalid length");
    }
}

TEST_F(IdnTest, IdnaErrorIsAStdException) {
    const crelm::idn::IdnaError error(2);
    const std::exception& base = error;
    EXPECT_STREQ(base.what(), "Punycode error");
    EXPECT_STREQ(crelm::idn::IdnaError(77).what(), "Unknown error");
}

TEST_F(IdnTest, ObjectLayerDoesNotTouchTheStoredStatus) {
    EXPECT_EQ(idn_toascii("a..b"), std::nullopt);
    EXPECT_THROW(crelm::idn::to_ascii("\u0221x.example"), crelm::idn::IdnaError);
    EXPECT_EQ(idn_last_status(), 5);
}

}  // namespace
}  // namespace sorvane::test
