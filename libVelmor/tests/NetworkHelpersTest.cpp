// Interface addresses, the DNS servers and the command runner that reads them.
#include "TestUtils.h"

#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/NetworkHelpers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace Velmor;

namespace
{

// On the loopback interface, iGetIp overwrites both outputs with its fixed address and mask.
TEST(NetworkHelpers, AddressAndMaskOfAnInterface)
{
    std::string address = "x", mask = "x";
    ASSERT_EQ(0, iGetIp("lo", &address, &mask, true, 0));
    EXPECT_EQ("127.0.0.1", address);
    EXPECT_EQ("255.0.0.0", mask);
    std::string a2, m2;
    // The std::string overload gives the same address.
    EXPECT_EQ(0, iGetIp(std::string("lo"), a2, m2)) << "the quiet form";
    EXPECT_EQ(address, a2);

    // A Linux interface name holds at most 15 characters, so 16 are refused without using the 5
    // retries, and the outputs are emptied.
    EXPECT_EQ(-1, iGetIp("0123456789abcdef", &address, &mask, false, 5)) << "16 characters: refused at once";
    EXPECT_TRUE(address.empty());
    // A null name fails and also returns -1.
    EXPECT_EQ(-1, iGetIp(nullptr, &address, &mask, false, 0));
}

TEST(NetworkHelpers, MissingInterfaceIsRetriedOnceASecond)
{
    // The sandbox scales waits down, so each 1-second retry lasts 10 ms, and three retries take at
    // least 30 ms. On failure both outputs are left empty.
    VelmorTest::SandboxRoot root; // 100 times faster: 10 ms per retry
    std::string address, mask;
    long ms = VelmorTest::TimeMs([&] { EXPECT_EQ(-1, iGetIp("nosuchif0", &address, &mask, false, 3)); });
    EXPECT_GE(ms, 30) << "three retries";
    EXPECT_TRUE(address.empty());
    EXPECT_TRUE(mask.empty());
}

// iGetDns returns the first two nameserver values. A third is ignored, a missing second gives an
// empty string, and an IPv6 address, a blank line or a missing final newline change nothing.
TEST(NetworkHelpers, DnsServersFromTheResolverFile)
{
    VelmorTest::SandboxRoot root;
    // The resolved path lies under the sandbox root, so its directory is created there first.
    std::string file = CPath::szResolve("/run/dnsmasq/resolv.conf");
    ASSERT_EQ(0, system(("mkdir -p '" + root.Path() + "/run/dnsmasq'").c_str()));
    struct Case
    {
        const char* content;
        const char* dns1;
        const char* dns2;
    };
    const Case cases[] = {
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\n", "10.0.0.1", "10.0.0.2"},
        {"search lan\nnameserver 192.168.1.1\n", "192.168.1.1", ""},
        {"", "", ""},
        {"nameserver fe80::1\n\nnameserver 8.8.8.8", "fe80::1", "8.8.8.8"},
    };
    for (const Case& c : cases)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is read.
        std::ofstream(file) << c.content;
        // Starting from "old" shows that both outputs are overwritten, even with empty strings.
        std::string dns1 = "old", dns2 = "old";
        EXPECT_EQ(0, iGetDns(&dns1, &dns2)) << c.content;
        EXPECT_EQ(c.dns1, dns1) << c.content;
        EXPECT_EQ(c.dns2, dns2) << c.content;
    }
    unlink(file.c_str());
    std::string dns1 = "old", dns2 = "old";
    // With no file, the command still runs and succeeds with no output, so both outputs are
    // emptied.
    EXPECT_EQ(0, iGetDns(&dns1, &dns2)) << "no file: the command runs and prints nothing";
    EXPECT_EQ("", dns1);
    EXPECT_EQ("", dns2);
}

// ZOLT_SHELL names the shell the commands run in. If it cannot start, iGetDns returns -1.
TEST(NetworkHelpers, DnsCommandTextAndAShellThatCannotStart)
{
    VelmorTest::SandboxRoot root;
    setenv("ZOLT_SHELL", (root.Path() + "/no-such-shell").c_str(), 1);
    std::string dns1, dns2;
    EXPECT_EQ(-1, iGetDns(&dns1, &dns2));
    // A shell that prints its command line shows the exact command.
    std::string shell = root.Path() + "/echo-shell";
    // Called as shell, -c, command, the script's $2 is the command text, which it prints as one
    // line.
    std::ofstream(shell) << "#!/bin/sh\nprintf '%s\\n' \"$2\"\n";
    chmod(shell.c_str(), 0755);
    setenv("ZOLT_SHELL", shell.c_str(), 1);
    std::string out;
    // iCmdSystemOutput passes its command through the replacement shell, which echoes it back with
    // a newline.
    EXPECT_EQ(0, CProcess::iCmdSystemOutput("whatever", out));
    EXPECT_EQ("whatever\n", out);
    EXPECT_EQ(0, iGetDns(&dns1, &dns2));
    // The echoed command becomes dns1. It is an awk program that prints the second field of each
    // nameserver line and stops after two, run on the resolved resolver file.
    EXPECT_EQ("awk 'BEGIN { n = 1; }; /nameserver/ { print $2; n++; }; n > 2 { exit; }' " + root.Path() +
                  "/run/dnsmasq/resolv.conf",
              dns1);
    // The variable is removed so that later tests use the usual shell.
    unsetenv("ZOLT_SHELL");
}

// The result is the command's exit code. Only standard output is kept, up to the given bound, and
// an end by signal or a null command gives -1.
TEST(CommandOutput, ExitCodeAndBoundedOutput)
{
    std::string out;
    EXPECT_EQ(3, CProcess::iCmdSystemOutput("echo one; echo two >&2; exit 3", out));
    EXPECT_EQ("one\n", out) << "standard output only";
    // Far more than kept: the rest is read and dropped, the command ends.
    EXPECT_EQ(0, CProcess::iCmdSystemOutput(
                     "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done", out, 100));
    EXPECT_EQ(100u, out.size());
    EXPECT_EQ(-1, CProcess::iCmdSystemOutput("kill -9 $$", out)) << "ended by a signal";
    EXPECT_EQ(-1, CProcess::iCmdSystemOutput(nullptr, out));
}

} // namespace
