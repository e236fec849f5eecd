/*
 * Checks the error categories that turn libcurl's easy-interface and URL-interface result codes,
 * and the client's own errors, into std::error_code values. The tests pin down each category's
 * name, message texts taken from libcurl, and that each category is a single object so codes
 * compare by category identity. They also check which codes match which std::errc and
 * ClientCondition values, and the fallback texts for unknown values.
 */
#include "network/CurlCategory.h"

#include "network/ClientError.h"
#include "network/CurluCategory.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using tandrel::curl_category;
using tandrel::curlu_category;

TEST(CurlCategory, NamePrintsWithoutDecoration)
{
    EXPECT_STREQ("curl_category", curl_category().name());
}

TEST(CurlCategory, MessagesAreLibcurlsOwnTexts)
{
    // The plain number 28 and CURLE_OPERATION_TIMEDOUT give the same text, so message takes raw
    // ints in libcurl's own numbering.
    EXPECT_EQ(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), curl_category().message(28));
    // std::error_code::message asks the category, so this route must agree with calling message
    // directly.
    EXPECT_EQ(curl_easy_strerror(CURLE_WRITE_ERROR), std::error_code(23, curl_category()).message());
    // The client's own values -1 and -2 still get a text.
    EXPECT_FALSE(curl_category().message(-1).empty());
    EXPECT_FALSE(curl_category().message(-2).empty());
}

TEST(CurlCategory, IsOneObjectAndCodesCompareByIt)
{
    // error_code equality compares category addresses, so every call must return the same object
    // or the next check fails.
    EXPECT_EQ(&curl_category(), &curl_category());
    EXPECT_EQ(std::error_code(28, curl_category()), std::error_code(28, curl_category()));
    // The same value in two categories is two distinct codes.
    EXPECT_NE(std::error_code(3, curl_category()), std::error_code(3, curlu_category()));
    // Value 0 converts to false and any nonzero value to true, as for every std::error_code.
    EXPECT_FALSE(std::error_code(0, curl_category()));
    EXPECT_TRUE(std::error_code(6, curl_category()));
}

// What a caller compares with: libcurl's and the URL interface's codes as
// their std::errc counterparts, the client's own as theirs and as the
// client's conditions; a code with no counterpart is none of them.
TEST(CurlCategory, CodesCompareWithTheirCounterpartsOnly)
{
    using tandrel::ClientCondition;
    using tandrel::ClientError;
    const std::error_code timedOut(CURLE_OPERATION_TIMEDOUT, curl_category());
    EXPECT_EQ(std::errc::timed_out, timedOut);
    EXPECT_NE(std::errc::connection_refused, timedOut);
    const std::error_code refused(CURLE_COULDNT_CONNECT, curl_category());
    EXPECT_EQ(std::errc::connection_refused, refused);
    // One libcurl code can match several errc values: a failed connect counts as both refused and
    // unreachable.
    EXPECT_EQ(std::errc::host_unreachable, refused);
    EXPECT_EQ(std::errc::file_too_large, std::error_code(CURLE_FILESIZE_EXCEEDED, curl_category()));
    EXPECT_EQ(ClientCondition::bodyTooLarge, std::error_code(CURLE_FILESIZE_EXCEEDED, curl_category()));
    EXPECT_EQ(ClientCondition::tlsVerificationFailed, std::error_code(CURLE_PEER_FAILED_VERIFICATION, curl_category()));
    EXPECT_EQ(ClientCondition::tooManyRedirects, std::error_code(CURLE_TOO_MANY_REDIRECTS, curl_category()));
    EXPECT_EQ(std::errc::invalid_argument, std::error_code(CURLUE_BAD_PORT_NUMBER, curlu_category()));
    EXPECT_NE(std::errc::invalid_argument, std::error_code(CURLUE_NO_HOST, curlu_category())) << "a part not there";
    // Codes with no counterpart, success included, match none of these conditions.
    for (const int none : {CURLE_OK, CURLE_HTTP2, CURLE_SSL_CONNECT_ERROR}) {
        const std::error_code ec(none, curl_category());
        EXPECT_NE(std::errc::timed_out, ec);
        EXPECT_NE(ClientCondition::cancelled, ec);
        EXPECT_NE(ClientCondition::tlsVerificationFailed, ec);
    }

    // ClientError converts implicitly to a code in client_category.
    const std::error_code cancelled = ClientError::cancelled;
    EXPECT_STREQ("client_category", cancelled.category().name());
    EXPECT_EQ(&tandrel::client_category(), &cancelled.category());
    EXPECT_EQ("Cancelled", cancelled.message());
    // Unknown values get a generic text rather than an empty one.
    EXPECT_EQ("Unknown client error", std::error_code(99, tandrel::client_category()).message());
    EXPECT_EQ("Unknown client condition", tandrel::client_condition_category().message(-1));
    EXPECT_EQ(std::errc::operation_canceled, cancelled);
    EXPECT_EQ(ClientCondition::cancelled, cancelled);
    // libcurl's abort-by-callback and the client's own cancelled error share one condition.
    EXPECT_EQ(ClientCondition::cancelled, std::error_code(CURLE_ABORTED_BY_CALLBACK, curl_category()));
    EXPECT_NE(ClientCondition::stopped, cancelled);
    EXPECT_EQ(ClientCondition::stopped, std::error_code(ClientError::stopped));
    // A queue timeout matches the same errc value as libcurl's timeout.
    EXPECT_EQ(std::errc::timed_out, std::error_code(ClientError::queueTimedOut));
}
