#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(EIdStackCanNotLoadWinsock("wsock32.dll").Message(),
              "wsock32.dll could not be loaded.");
    EXPECT_EQ(EIdStackInitializationFailed().Message(), "Winsock Initialization Error.");
    static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCouldNotBindSocket>);
    static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
    static_assert(std::is_base_of_v<EIdException, EIdSocketHandleError>);
    static_assert(std::is_base_of_v<EIdException, EIdSocketError>);
    static_assert(std::is_base_of_v<rtl::Exception, EIdException>);
}

} // namespace
