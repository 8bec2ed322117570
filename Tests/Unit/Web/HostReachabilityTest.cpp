#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/ChildScript.h"
#include "Tests/Support/PrivateMounts.h"
#include "Tests/Support/PrivateNetwork.h"
#include "Tests/Support/TemporaryHome.h"

// One interface with the address 10.77.0.1, a name server on it, and a neighbour 10.77.0.2 that
// takes every packet and never answers. There is no IPv6, and no system bus but a test's own.

using namespace utilia::test;

namespace fs = std::filesystem;

namespace {

constexpr const char* kLocal = "65538";    // 0x10002
constexpr const char* kDirect = "131074";  // 0x20002
constexpr const char* kRouted = "2";
constexpr const char* kConnectionRequired = "6";
// Milliseconds, less than one takes who waits for a lookup without an answer: each of its two questions has 5 s.
constexpr int kOfALookup = 9'000;
// The same where each has 30 s.
constexpr int kOfALongLookup = 45'000;

class HostReachabilityInANetwork : public testing::Test {
protected:
    HostReachabilityInANetwork() {
        network_.run("echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6\n"
                     "echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6\n"
                     "ip link set lo up\n"
                     "ip link add near type veth peer name far\n"
                     "ip address add 10.77.0.1/24 dev near\n"
                     "ip link set far up\n"
                     "ip link set near up\n"
                     "ip neighbour add 10.77.0.2 lladdr 02:00:00:00:00:02 dev near\n");
        writeEtc("resolv.conf", "nameserver 10.77.0.1\n");
        writeEtc("nsswitch.conf", "hosts: files dns\n");
        writeEtc("hosts", "127.0.0.1 localhost\n10.77.0.2 listed.test\n");
    }

    void writeEtc(const std::string& name, const std::string& text) {
        fs::remove(mounts_.etc() / name);
        std::ofstream(mounts_.etc() / name) << text;
    }

    ScriptedChild startWatcher(const std::string& bus = "unix:path=/nonexistent/bus") {
        return ScriptedChild(ChildProcess::role("watcher", {},
                                                {.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", bus}},
                                                 .mounts = &mounts_,
                                                 .network = &network_}));
    }

    // A name server that knows these.
    ChildProcess startNameServer() {
        auto server = ChildProcess::role("nameServer", {"10.77.0.1"}, {.network = &network_});
        EXPECT_EQ(server.waitForLine(), "ready");
        tell(server, {"set", "neighbour.test", "10.77.0.2"});
        tell(server, {"set", "distant.test", "192.0.2.1"});
        return server;
    }
    static void tell(ChildProcess& server, const std::vector<std::string>& command) {
        server.say(joinFields(command));
        EXPECT_EQ(server.waitForLine(), "done");
    }

    void addRouter() { network_.run("ip route add default via 10.77.0.2"); }

    const TemporaryHome home_;
    PrivateMounts mounts_;
    PrivateNetwork network_;
};

TEST_F(HostReachabilityInANetwork, FollowsAnInterfaceThatGoesDownAndComesUp) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"neighbour.test"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    EXPECT_EQ(watcher.ask("flags"), kDirect);
    for (const char* calls : {"2", "3", "4"}) {
        network_.run("ip link set near down");
        EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
        EXPECT_EQ(watcher.ask("is-reachable"), "no");
        network_.run("ip link set near up");
        EXPECT_EQ(watcher.ask("wait-for-calls", {calls}), calls);
        EXPECT_EQ(watcher.ask("is-reachable"), "yes");
    }
    EXPECT_EQ(watcher.log(), std::vector<std::string>());
}

TEST_F(HostReachabilityInANetwork, FollowsTheCarrierOfAnInterface) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"neighbour.test"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    network_.run("ip link set far down");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
    network_.run("ip link set far up");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"2"}), "2");
}

TEST_F(HostReachabilityInANetwork, FollowsTheRouteToADistantHost) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"distant.test"}), "watched");
    addRouter();
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    EXPECT_EQ(watcher.ask("flags"), kRouted);
    network_.run("ip route del default");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
    network_.run("ip route add prohibit 192.0.2.1; ip route add default via 10.77.0.2");
    network_.run("ip route del prohibit 192.0.2.1");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"2"}), "2");
    EXPECT_EQ(watcher.ask("flags"), kRouted);
}

TEST_F(HostReachabilityInANetwork, FollowsAnIPv6Address) {
    network_.run("echo 0 >/proc/sys/net/ipv6/conf/near/disable_ipv6\n"
                 "ip address add 2001:db8::1/64 dev near nodad\n");
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch-url", {"https://[2001:db8::2]:443/"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    EXPECT_EQ(watcher.ask("flags"), kDirect);
    network_.run("ip address del 2001:db8::1/64 dev near");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
}

TEST_F(HostReachabilityInANetwork, KnowsThisMachine) {
    auto watcher = startWatcher();
    for (const char* host : {"localhost", "127.0.0.1", "10.77.0.1"}) {
        ASSERT_EQ(watcher.ask("watch", {host}), "watched");
        EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1") << host;
        EXPECT_EQ(watcher.ask("flags"), kLocal) << host;
    }
}

TEST_F(HostReachabilityInANetwork, TakesNamesFromTheListOfHosts) {
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch-url", {"http://user:word@listed.test:8080/a?b@c#d"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    EXPECT_EQ(watcher.ask("flags"), kDirect);
}

TEST_F(HostReachabilityInANetwork, ANameThatDoesNotResolveIsNotReachableUntilItDoes) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"later.test"}), "watched");
    EXPECT_EQ(watcher.ask("flags"), "0");
    EXPECT_LT(std::stoi(watcher.ask("turn-loop", {"500"})), kOfALookup);
    EXPECT_EQ(watcher.ask("is-reachable"), "no");
    EXPECT_EQ(watcher.ask("calls"), "0");
    tell(server, {"set", "later.test", "10.77.0.2"});
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
}

TEST_F(HostReachabilityInANetwork, ANameThatIsGoneIsNotReachableAfterTheNextChange) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"neighbour.test"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    tell(server, {"remove", "neighbour.test"});
    network_.run("ip link set near down");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
    network_.run("ip link set near up");
    // By the address that is known, until the server has been asked.
    EXPECT_EQ(watcher.ask("wait-for-calls", {"2"}), "2");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
}

TEST_F(HostReachabilityInANetwork, WithoutANameServerNothingWaits) {
    writeEtc("resolv.conf", "nameserver 10.77.0.2\noptions timeout:30\n");
    auto watcher = startWatcher();
    // The first one also loads the module.
    EXPECT_LT(std::stoi(watcher.ask("milliseconds-to-watch", {"lost.test"})), kOfALongLookup);
    EXPECT_LT(std::stoi(watcher.ask("turn-loop", {"300"})), kOfALongLookup);
    EXPECT_EQ(watcher.ask("is-reachable"), "no");
    EXPECT_LT(std::stoi(watcher.ask("milliseconds-to-release")), kOfALongLookup);
    // Lookups that have been given up do not stand in the way of others.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LT(std::stoi(watcher.ask("milliseconds-to-watch", {"lost.test"})), kOfALongLookup);
        EXPECT_LT(std::stoi(watcher.ask("milliseconds-to-release")), kOfALongLookup);
    }
    ASSERT_EQ(watcher.ask("watch", {"listed.test"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    ASSERT_EQ(watcher.ask("watch", {"lost.test"}), "watched");
    watcher.terminate();
}

TEST_F(HostReachabilityInANetwork, ANameServerThatFallsSilentChangesNothing) {
    auto server = startNameServer();
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"neighbour.test"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    server.kill();
    network_.run("ip link set near down");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
    network_.run("ip link set near up");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"2"}), "2");
    EXPECT_LT(std::stoi(watcher.ask("turn-loop", {"3000"})),
              kOfALookup);  // the lookup fails meanwhile
    EXPECT_EQ(watcher.ask("flags"), kDirect);
    EXPECT_EQ(watcher.ask("calls"), "2");
}

TEST_F(HostReachabilityInANetwork, BlocksMayDoAsTheyLike) {
    auto watcher = startWatcher();
    EXPECT_EQ(watcher.ask("release-with-a-change-under-way", {"127.0.0.1"}), "0");
    EXPECT_EQ(watcher.ask("release-in-block", {"127.0.0.1"}), "1");
    EXPECT_EQ(watcher.ask("replace-block-in-block", {"127.0.0.1"}), "101");
    EXPECT_EQ(watcher.ask("throw-in-block", {"127.0.0.1"}), "1");
    EXPECT_EQ(watcher.log(),
              std::vector<std::string>{"A reachability callback threw: of the block"});
}

TEST_F(HostReachabilityInANetwork, ReportsToTheThreadThatWatches) {
    auto watcher = startWatcher();
    EXPECT_EQ(watcher.ask("watch-on-threads", {"127.0.0.1"}), "40");
    EXPECT_EQ(watcher.log(), std::vector<std::string>());
}

TEST_F(HostReachabilityInANetwork, AForkedChildWatchesNothingAndLeavesItsParentsWatchAlone) {
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"10.77.0.2"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    EXPECT_EQ(watcher.ask("fork", {"localhost"}), "0");
    network_.run("ip link set near down");
    EXPECT_EQ(watcher.ask("wait-for-flags", {"0"}), "0");
}

TEST_F(HostReachabilityInANetwork, WithoutDescriptorsItIsNilUntilThereAreSome) {
    auto watcher = startWatcher();
    ASSERT_EQ(watcher.ask("watch", {"localhost\n"}), "nil");
    EXPECT_EQ(watcher.ask("module"), "not loaded");
    watcher.ask("limit-descriptors", {"12"});
    EXPECT_EQ(watcher.ask("watch", {"localhost"}), "nil");
    EXPECT_EQ(watcher.log().size(), 2u);
    EXPECT_TRUE(watcher.log().back().ends_with(": Too many open files")) << watcher.log().back();
    watcher.ask("limit-descriptors", {"1024"});
    EXPECT_EQ(watcher.ask("watch", {"localhost"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
}

TEST_F(HostReachabilityInANetwork, WithoutATargetNothingIsWatchedOrLoaded) {
    auto watcher = startWatcher();
    EXPECT_EQ(watcher.ask("plain"), "without a target");
    EXPECT_EQ(watcher.ask("is-reachable"), "no");
    EXPECT_LT(std::stoi(watcher.ask("milliseconds-to-release")), kOfALookup);
    EXPECT_EQ(watcher.ask("module"), "not loaded");
    EXPECT_EQ(watcher.ask("watch", {"127.0.0.1"}), "watched");
    EXPECT_EQ(watcher.ask("module"), "loaded");
}

class HostReachabilityWithNetworkManager : public HostReachabilityInANetwork {
protected:
    HostReachabilityWithNetworkManager() {
        std::ofstream(folder_.path() / "bus.conf")
            << "<busconfig><listen>unix:path=" << folder_.path().string()
            << "/bus</listen><auth>EXTERNAL</auth><policy context='default'><allow own='*'/>"
               "<allow user='*'/><allow send_destination='*'/><allow receive_sender='*'/></policy>"
               "</busconfig>";
        bus_ = ChildProcess::program("/usr/bin/dbus-daemon",
                                     {"--config-file=" + (folder_.path() / "bus.conf").string(),
                                      "--nofork", "--nopidfile", "--print-address=3"});
        address_ = bus_.waitForLine().value_or("");
    }

    ChildProcess startNetworkManager(const std::string& connectivity) {
        auto manager = ChildProcess::role("networkManager", {address_});
        EXPECT_EQ(manager.waitForLine(), "ready");
        tellConnectivity(manager, connectivity);
        return manager;
    }
    static void tellConnectivity(ChildProcess& manager, const std::string& connectivity) {
        manager.say(connectivity);
        EXPECT_EQ(manager.waitForLine(), "done");
    }

    const TemporaryFolder folder_;
    ChildProcess bus_;
    std::string address_;
};

TEST_F(HostReachabilityWithNetworkManager, ANetworkThatWantsALoginRequiresAConnection) {
    addRouter();
    auto manager = startNetworkManager("2");
    auto watcher = startWatcher(address_);
    ASSERT_EQ(watcher.ask("watch", {"192.0.2.1"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kConnectionRequired}), kConnectionRequired);
    EXPECT_EQ(watcher.ask("is-reachable"), "no");
    const int calls = std::stoi(watcher.ask("calls"));
    tellConnectivity(manager, "4");
    EXPECT_EQ(watcher.ask("wait-for-calls", {std::to_string(calls + 1)}),
              std::to_string(calls + 1));
    EXPECT_EQ(watcher.ask("flags"), kRouted);
    tellConnectivity(manager, "3");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kConnectionRequired}), kConnectionRequired);
    EXPECT_EQ(watcher.ask("calls"), std::to_string(calls + 1));
}

TEST_F(HostReachabilityWithNetworkManager, ARestrictedNetworkStillHasItsOwnHosts) {
    auto manager = startNetworkManager("2");
    addRouter();
    auto watcher = startWatcher(address_);
    ASSERT_EQ(watcher.ask("watch", {"192.0.2.1"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kConnectionRequired}), kConnectionRequired);
    ASSERT_EQ(watcher.ask("watch", {"10.77.0.2"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kDirect}), kDirect);
    EXPECT_EQ(watcher.ask("is-reachable"), "yes");
}

TEST_F(HostReachabilityWithNetworkManager, WithoutItsWordNoNetworkIsRestricted) {
    addRouter();
    auto watcher = startWatcher(address_);
    ASSERT_EQ(watcher.ask("watch", {"192.0.2.1"}), "watched");
    EXPECT_EQ(watcher.ask("wait-for-calls", {"1"}), "1");
    auto manager = startNetworkManager("2");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kConnectionRequired}), kConnectionRequired);
    manager.kill();
    EXPECT_EQ(watcher.ask("wait-for-calls", {"2"}), "2");
    manager = startNetworkManager("3");
    EXPECT_EQ(watcher.ask("wait-for-flags", {kConnectionRequired}), kConnectionRequired);
    bus_.kill();
    EXPECT_EQ(watcher.ask("wait-for-calls", {"3"}), "3");
    EXPECT_EQ(watcher.ask("flags"), kRouted);
    watcher.terminate();
}

}  // namespace
