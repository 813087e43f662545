#pragma once
// Realtime sessions against a writer simulator on 127.0.0.1 that serves a short synthetic
// recording as its realtime file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/KeySignalModel.h"
#include "sim/RealtimeSource.h"
#include "sim/RecordingWriter.h"
#include "sim/WriterSim.h"
#include "usb/KeloUsb.h"
#include "usb/TcpTransport.h"
#include "writer/SimFixture.h"

namespace writertest {

// A synthetic recording of `words` strokes at `wpm`, a second of rest before and after.
inline std::string MakeRecording(const fs::path& dir, std::size_t words, double wpm = 240, std::uint64_t seed = 3)
{
    sim::SynthOptions options;
    options.strokes = sim::RandomWords(words, seed);
    options.wordsPerMinute = wpm;
    options.seed = seed;
    options.startTime = 10 * 360000;  // 10:00:00
    options.leadInSeconds = 1;
    options.tailSeconds = 1;
    sim::CKeySignalModel model(std::move(options));
    const std::string path = (dir / "served.ovxr2").string();
    sim::WriteRecording(model, path);
    return path;
}

// A simulator serving `source` live, and a link to it (connected and identified). The
// simulator serves one connection at a time: a simulator for another program has no link.
class CRealtimeSim {
public:
    CRealtimeSim(const std::string& source, sim::SWriterSimOptions options,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(1000), bool withLink = true)
    {
        options.root = m_root.Path().string();
        options.realtimeSource = source;
        simulator = std::make_unique<sim::CWriterSim>(options);
        port = simulator->Listen("127.0.0.1", 0);
        simulator->Start();
        if (!withLink)
            return;
        link = std::make_unique<OvUsb::CKeloUsb>(std::make_unique<OvUsb::CTcpTransport>("127.0.0.1", port));
        link->SetReceiveTimeout(timeout);
        connected = writer::ConnectWriter(*link).connected;
    }
    ~CRealtimeSim()
    {
        link.reset();
        simulator->Stop();
    }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<sim::CWriterSim> simulator;
    std::unique_ptr<OvUsb::CKeloUsb> link;
    std::uint16_t port = 0;
    bool connected = false;

private:
    CTempDir m_root;
};

}  // namespace writertest
