// `velkor-fleet dissector --scenario FILE`: a Wireshark Lua plugin for the
// example scenarios that Wireshark's own reader loads.

#include "FleetRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using fleettest::runFleetExe;

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char block[4096];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, p)) > 0)
            out.append(block, got);
        ::pclose(p);
    }
    return out;
}

TEST(DissectorCommand, EachExampleScenarioGivesAPluginWiresharkLoads)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor-dissector-command";
    std::filesystem::create_directories(dir);
    for (const char *name : {"led-fleet.yaml", "center-restart-storm.yaml", "churn-soak.yaml", "led-fleet-job.yaml"}) {
        SCOPED_TRACE(name);
        const std::string scenario = std::string(VELKOR_SOURCE_DIR) + "/docs/scenarios/" + name;
        const auto r = runFleetExe({"dissector", "--scenario", scenario, "--port", "2881"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("-- A Wireshark dissector for the device protocol of " + scenario, 0), 0u);
        EXPECT_NE(r.out.find("port = 2881,"), std::string::npos);
        EXPECT_NE(r.out.find("{name = \"status\""), std::string::npos);
        const std::filesystem::path lua = dir / (std::string(name) + ".lua");
        std::ofstream(lua, std::ios::binary) << r.out;
        // Loaded without a Lua error: its protocol and fields are Wireshark's.
        const std::string fields = run("tshark -G fields -X lua_script:" + lua.string() + " 2>&1");
        EXPECT_NE(fields.find("P\tVelkor terminal protocol\tvelkor"), std::string::npos) << fields.substr(0, 2000);
        EXPECT_NE(fields.find("velkor.checksum.status"), std::string::npos);
        EXPECT_EQ(fields.find("Lua:"), std::string::npos) << fields.substr(0, 2000);
    }
    std::filesystem::remove_all(dir);
}

TEST(DissectorCommand, AFileThatDoesNotParseIsRefusedNamingItsLine)
{
    const std::filesystem::path bad = std::filesystem::temp_directory_path() / "velkor-dissector-bad.yaml";
    std::ofstream(bad) << "messages:\n  - name: x\n    frame: \"7E 0G\"\n    on: login\n";
    const auto r = runFleetExe({"dissector", "--scenario", bad.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--scenario: " + bad.string() + ":3: messages[0].frame"), std::string::npos) << r.err;
    std::filesystem::remove(bad);
}

} // namespace
