#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

TEST(SocketErrors, SystemCodesTranslateToTheProgramsNumbers) {
    const struct {
        int errnoValue;
        int code;
    } cases[] = {
        {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},        {EINVAL, 10022},
        {EMFILE, 10024},       {ENFILE, 10024},       {EAGAIN, 10035},        {EINPROGRESS, 10036},
        {ENOTSOCK, 10038},     {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {ENOBUFS, 10055},       {ENOMEM, 10055},
        {ENOTCONN, 10057},     {ESHUTDOWN, 10058},    {EPIPE, 10058},         {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdErrors::FromErrno(c.errnoValue), c.code) << "errno " << c.errnoValue;
}

TEST(SocketErrors, LookupFailuresGiveTheResolverNumbers) {
    EXPECT_EQ(IdErrors::FromLookupError(EAI_NONAME, 0), 11001);
    EXPECT_EQ(IdErrors::FromLookupError(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(IdErrors::FromLookupError(EAI_FAIL, 0), 11003);
    EXPECT_EQ(IdErrors::FromLookupError(EAI_NODATA, 0), 11004);
    EXPECT_EQ(IdErrors::FromLookupError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketErrors, TextsAreExactIncludingTheirOddities) {
    EXPECT_EQ(IdErrors::Text(10035), "Operation would block. ");
    EXPECT_EQ(IdErrors::Text(10066), "Directory not empty");
    EXPECT_EQ(IdErrors::Text(10048), "Address already in use.");
    EXPECT_EQ(IdErrors::Text(10058), "Cannot send or receive after socket is closed.");
    EXPECT_EQ(IdErrors::Text(10061), "Connection refused.");
    EXPECT_EQ(IdErrors::Text(10047), "Address family not supported by protocol family.");
    EXPECT_EQ(IdErrors::Text(11001), "");
    // Every number from 10004 to 10066 that has a text belongs to the table.
    int withText = 0;
    for (int code = 10000; code < 10100; ++code)
        withText += !IdErrors::Text(code).empty();
    EXPECT_EQ(withText, 38);
}

TEST(SocketErrors, MessageCarriesNumberLineBreakAndText) {
    EIdSocketError refused(10061);
    EXPECT_EQ(refused.Message(), "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(refused.ErrorCode(), 10061);
    EXPECT_EQ(EIdSocketError(11001).Message(), "Socket Error # 11001\r\n");
}

TEST(SocketErrors, ExceptionFamilyAndFixedMessages) {
    EXPECT_EQ(EIdCouldNotBindSocket().Message(),
              "Could not bind socket. Address and port are already in use.");
    EXPECT_EQ(EIdInvalidSocket().Message(), "Cannot allocate socket.");
    EXPECT_EQ(EIdConnClosedGracefully().Message(), "Connection Closed Gracefully.");
    EXPECT_EQ(EIdAlreadyConnected().Message(), "Already connected.");
    EXPECT_EQ(EIdNoExecuteSpecified().Message(), "No execute handler found.");
    static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCouldNotBindSocket>);
    static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
    static_assert(std::is_base_of_v<EIdException, EIdSocketHandleError>);
    static_assert(std::is_base_of_v<EIdException, EIdSocketError>);
    static_assert(std::is_base_of_v<rtl::Exception, EIdException>);
}

} // namespace
