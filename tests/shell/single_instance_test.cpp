/*
 * Claims the single-instance name on private D-Bus daemons and checks which role each launch ends
 * up with. The first claim on a bus becomes Owner and holds a guard; a later claim passes its
 * arguments and working directory to that owner and ends as HandedOver once the handler given to
 * serve() has taken them. Received records those calls under a mutex, because they arrive on a
 * thread other than the test's. dbus_send adds hand-made calls with wrong bodies, unknown methods
 * or another user id.
 */
#include "src/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "tests/support/session_bus.hpp"

namespace brevane::shell::single_instance {
namespace {

using namespace std::chrono_literals;

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    // One entry per accepted call, in order of arrival: the argument list, then the working
    // directory.
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;

    HandOver handler() {
        return [this](const std::vector<std::string>& argv, const std::string& cwd) {
            std::lock_guard lock(mutex);
            calls.emplace_back(argv, cwd);
            changed.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// Runs dbus-send as a separate process against the owner. A prefix goes in front of the command,
// so a wrapper such as setpriv can start it under other ids. If the program cannot be run, the
// test is marked failed and an empty Outcome is returned, so the caller still reaches its own
// checks.
process::Outcome dbus_send(const std::string& address, std::vector<std::string> args,
                           const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    // --print-reply makes dbus-send wait for the answer, which is what turns an error reply into a
    // failed exit. The object path has to come before the method name, which is the first entry of
    // args.
    argv.insert(argv.end(), {"dbus-send", "--bus=" + address, "--print-reply", std::string("--dest=") + kBusName,
                             kObjectPath});
    argv.insert(argv.end(), args.begin(), args.end());
    auto outcome = process::run(argv);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : process::Outcome{};
}

TEST(SingleInstance, ALaterLaunchHandsOverToTheOwner) {
    auto bus = testing::PrivateBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";

    auto first = claim(bus->address(), {"brevane"}, "/");
    ASSERT_EQ(first.role, Claim::Role::Owner) << first.error;
    Received received;

    // Held until the owner serves: the later launch waits for its answer meanwhile.
    std::thread later([&] {
        // The lone byte e9 is not valid UTF-8, and D-Bus strings must be. The owner is therefore
        // expected to see the replacement character, bytes ef bf bd, in its place.
        auto second = claim(bus->address(), {"/usr/bin/brevane", "a.pdf", "caf\xe9.pdf"}, "/home/u");
        EXPECT_EQ(second.role, Claim::Role::HandedOver);
        EXPECT_FALSE(second.guard);
    });
    // The pause gives the later launch time to reach the owner before there is a handler, so that
    // serve() meets a call that is already waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.count(), 0u);
    first.guard->serve(received.handler());
    // After the join the second claim has returned, so its call must already be recorded and no
    // wait is needed before counting.
    later.join();

    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.calls[0].first,
              (std::vector<std::string>{"/usr/bin/brevane", "a.pdf", "caf\xef\xbf\xbd.pdf"}));
    EXPECT_EQ(received.calls[0].second, "/home/u");

    // Open with a wrong body or another method gets an error; nothing is handed over.
    auto wrong_body = dbus_send(bus->address(), {std::string(kInterface) + ".Open", "array:string:x.pdf"});
    EXPECT_FALSE(wrong_body.success());
    auto other = dbus_send(bus->address(), {std::string(kInterface) + ".Close"});
    EXPECT_FALSE(other.success());
    EXPECT_NE(other.err.find("UnknownMethod"), std::string::npos) << other.err;
    // dbus-send splits the array at commas, so this body is the list prog, b.pdf followed by the
    // string /w. The count then goes from 1 to 2, which also shows that the two rejected calls
    // above added nothing.
    auto good = dbus_send(bus->address(), {std::string(kInterface) + ".Open", "array:string:prog,b.pdf", "string:/w"});
    EXPECT_TRUE(good.success()) << good.err;
    EXPECT_EQ(received.count(), 2u);

    // No properties to read.
    auto prop = dbus_send(bus->address(), {"org.freedesktop.DBus.Properties.Get", std::string("string:") + kInterface,
                                           "string:Nothing"});
    EXPECT_FALSE(prop.success());

    // Once the owner goes, the name is free for the next launch.
    first.guard.reset();
    auto next = claim(bus->address(), {"brevane"}, "/");
    EXPECT_EQ(next.role, Claim::Role::Owner) << next.error;
}

TEST(SingleInstance, ABusyOwnerStillAnswersFromItsOwnThread) {
    auto bus = testing::PrivateBus::start();
    ASSERT_TRUE(bus);
    auto first = claim(bus->address(), {"brevane"}, "/");
    ASSERT_EQ(first.role, Claim::Role::Owner) << first.error;
    Received received;
    first.guard->serve(received.handler());
    // This thread (the owner's main thread here) does not run any loop at all.
    auto second = claim(bus->address(), {"brevane", "/x.pdf"}, "/");
    // claim() waits for the owner's answer on this same thread. Had the handler needed this thread
    // to run, the hand-over could not have completed here.
    EXPECT_EQ(second.role, Claim::Role::HandedOver);
    EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, WithoutABusTheLaunchRunsAlone) {
    for (std::string address : {"", "unix:path=/nonexistent/brevane-bus"}) {
        // A bus that cannot be reached is not fatal: the claim reports Alone with an error text,
        // and there is no guard because no name is held.
        auto c = claim(address, {"brevane"}, "/");
        EXPECT_EQ(c.role, Claim::Role::Alone) << address;
        EXPECT_FALSE(c.error.empty());
        EXPECT_FALSE(c.guard);
    }
}

TEST(SingleInstance, AnotherUsersCallIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    // A bus that lets any user connect, so that only the guard's own check stands.
    const std::string config = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>)";
    auto bus = testing::PrivateBus::start(config);
    ASSERT_TRUE(bus);
    auto first = claim(bus->address(), {"brevane"}, "/");
    ASSERT_EQ(first.role, Claim::Role::Owner) << first.error;
    Received received;
    first.guard->serve(received.handler());

    // Abstract sockets need no file permissions; a path socket is opened up for the test.
    const std::string address = bus->address();
    auto path_at = address.find("path=");
    if (path_at != std::string::npos) {
        // For unix:path=/tmp/dbus-a,guid=1 the key is found at 5, the path starts at 10 and the
        // comma is at 21, so 21 - 5 - 5 = 11 characters are taken. Without a comma the count is
        // huge and substr stops at the end of the string.
        std::string path = address.substr(path_at + 5, address.find(',', path_at) - path_at - 5);
        ::chmod(path.c_str(), 0777);
    }
    // setpriv changes the user and group ids before it starts dbus-send, so the bus reports a
    // sender that differs from the owner, which runs as root.
    auto refused = dbus_send(address, {std::string(kInterface) + ".Open", "array:string:prog,/etc/x.pdf", "string:/"},
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_FALSE(refused.success());
    // The whole sentence is matched because a bus policy can also answer AccessDenied; only this
    // text shows that the guard refused the call.
    EXPECT_NE(refused.err.find("AccessDenied: Open is accepted only from the same user"), std::string::npos)
        << refused.err;
    EXPECT_EQ(received.count(), 0u);
}

}  // namespace
}  // namespace brevane::shell::single_instance
