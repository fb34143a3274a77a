/*
 * Fills the whole 512 by 512 canvas with red through one client, checks the window's picture, then
 * expects Escape to end the program with status 0.
 */
#include "harness.h"

TEST_F(ServerTest, Smoke)
{
    ASSERT_TRUE(start());
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "R 0 0 511 511 255 0 0\nF\n"));
    ASSERT_TRUE(syncServer(server, fd, lineTimeoutMs));
    Image red;
    red.width = red.height = 512;
    red.pixels.assign(512 * 512, 0xff0000);
    EXPECT_TRUE(waitForImage(red));
    ASSERT_TRUE(pressKeys(display, window, {"Escape"}));
    int status;
    ASSERT_TRUE(waitForExit(server, lineTimeoutMs, status));
    EXPECT_EQ(status, 0);
}
