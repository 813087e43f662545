// The writer protocol on hand-made replies: reply checking, request layouts, Identify's
// rules, listings and the realtime stroke records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "usb/DirectoryListing.h"
#include "usb/KeloUsb.h"
#include "usb/ScriptedTransport.h"

using namespace OvUsb;
using usbtest::Bytes;
using usbtest::MakePacket;

namespace {

// Fixture for every protocol case below: a CKeloUsb link opened over a scripted transport, so each
// test decides the writer's replies byte for byte and can inspect every request that was sent.
struct ProtocolTest : ::testing::Test {
    // Non-owning; the link owns the transport, so this pointer is valid only while `link` lives.
    usbtest::CScriptedTransport* transport = nullptr;
    std::unique_ptr<CKeloUsb> link;

    void SetUp() override
    {
        // The raw pointer is taken before the move, because `owned` is empty once it has been
        // handed to CKeloUsb.
        auto owned = std::make_unique<usbtest::CScriptedTransport>();
        transport = owned.get();
        link = std::make_unique<CKeloUsb>(std::move(owned));
        // A short timeout keeps the silent-writer and lost-realtime cases fast; the silent-writer
        // test only checks that Identify returns within 10 s.
        link->SetReceiveTimeout(std::chrono::milliseconds(200));
        ASSERT_EQ(link->Open(), 0);
    }
    // Answers every request with `make(sequence of the request, request)`.
    void Answer(std::function<std::vector<Bytes>(std::uint32_t, const Bytes&)> make)
    {
        // The sequence is read from each request's own header, so a script can answer with that
        // sequence, an older one, or several copies.
        transport->script = [make](const Bytes& request) { return make(SPacketView{request.data()}.Sequence(), request); };
    }
    // Needs at least one sent request, since `back()` on an empty list is undefined.
    SPacketView LastRequest() const { return SPacketView{transport->sent.back().data()}; }
};

// One FAT entry: 8.3 name field, attributes, time, date, size.
Bytes Entry(const char* name11, std::uint8_t attributes, std::uint32_t size, std::uint16_t date = 0x5A21,
            std::uint16_t time = 0x6000)
{
    // The entry starts zeroed, so unset fields such as the bytes between the attributes and the
    // time stay 0; `name11` must hold at least 11 readable bytes. Time, date and size are stored
    // little-endian at offsets 22, 24 and 28.
    Bytes e(kEntrySize, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attributes;
    StoreLE16(e.data() + 22, time);
    StoreLE16(e.data() + 24, date);
    StoreLE32(e.data() + 28, size);
    return e;
}

Bytes WithLongName(Bytes entry, const std::string& name, bool terminated = true)
{
    // The long name follows the entry's bytes directly; leaving out the NUL lets a test check that
    // the name stops at the end of the received bytes.
    entry.insert(entry.end(), name.begin(), name.end());
    if (terminated)
        entry.push_back(0);
    return entry;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// On the second call the queue holds a seq-0 copy (model 100) ahead of seq 1's own reply (7) and
// its duplicate (99). Identify must skip the older sequence and take the first reply matching its
// own, so the models are 3 then 7 and the sequence ends at 2.
TEST_F(ProtocolTest, StaleAndDuplicatedRepliesAreNotTakenForLaterAnswers)
{
    // Each request is answered by the previous reply again (stale) and then twice by its own.
    Answer([](std::uint32_t seq, const Bytes&) {
        std::vector<Bytes> replies;
        // Request 0 has no earlier reply to repeat.
        if (seq > 0)
            replies.push_back(MakePacket(seq - 1, kCmdIdentify, {}, 100 + seq - 1));
        replies.push_back(MakePacket(seq, kCmdIdentify, {}, seq == 0 ? 3 : 7));
        replies.push_back(MakePacket(seq, kCmdIdentify, {}, 99));
        return replies;
    });
    int model = -1;
    ASSERT_EQ(link->Identify(model), 0);
    EXPECT_EQ(model, 3);
    ASSERT_EQ(link->Identify(model), 0);
    EXPECT_EQ(model, 7);  // neither the duplicate of the first reply nor the stale copy
    EXPECT_EQ(link->Sequence(), 2u);
}

// Each reply is broken in one way. Only the last one is well formed: its sequence matches, so it
// is consumed and the sequence advances, yet Identify still returns kNoReply because the command
// is not Identify.
TEST_F(ProtocolTest, MalformedRepliesAreNoReply)
{
    struct Case {
        const char* what;
        std::function<Bytes(std::uint32_t)> reply;
        bool taken = false;  // a well-formed reply advances the sequence
    };
    const Case cases[] = {
        {"short payload", [](std::uint32_t s) { Bytes p = MakePacket(s, kCmdIdentify, Bytes(40)); p.resize(50); return p; }},
        {"huge length", [](std::uint32_t s) { Bytes p = MakePacket(s, kCmdIdentify); StoreLE32(p.data() + kLengthOffset, 70000); return p; }},
        {"bad magic", [](std::uint32_t s) { Bytes p = MakePacket(s, kCmdIdentify); p[0] = 'X'; return p; }},
        {"shorter than a header", [](std::uint32_t s) { Bytes p = MakePacket(s, kCmdIdentify); p.resize(31); return p; }},
        {"other command", [](std::uint32_t s) { return MakePacket(s, kCmdReadFile); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Capturing `c` by reference is fine because Identify finishes before this iteration's `c`
        // goes out of scope.
        Answer([&](std::uint32_t seq, const Bytes&) { return std::vector<Bytes>{c.reply(seq)}; });
        const std::uint32_t before = link->Sequence();
        int model = -1;
        EXPECT_EQ(link->Identify(model), kNoReply);
        EXPECT_EQ(model, -1);
        EXPECT_EQ(link->Sequence(), c.taken ? before + 1 : before);
    }
}

// An unanswered request does not advance the sequence, so the retry goes out with sequence 0
// again.
TEST_F(ProtocolTest, SilentWriterIsNoReplyAfterTheTimeoutAndTheRequestKeepsItsSequence)
{
    Answer([](std::uint32_t, const Bytes&) { return std::vector<Bytes>{}; });
    const auto start = std::chrono::steady_clock::now();
    int model = 0;
    EXPECT_EQ(link->Identify(model), kNoReply);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // returned, not hung
    EXPECT_EQ(link->Identify(model), kNoReply);
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_EQ(SPacketView{transport->sent[0].data()}.Sequence(), 0u);
    EXPECT_EQ(SPacketView{transport->sent[1].data()}.Sequence(), 0u);
}

TEST_F(ProtocolTest, RequestsHaveTheirExactLayouts)
{
    Answer([](std::uint32_t seq, const Bytes& req) {
        return std::vector<Bytes>{MakePacket(seq, SPacketView{req.data()}.Command())};
    });
    // A big request first, so that stale payload bytes would show in the settings request.
    std::vector<WriterFileInfo> list;
    // The 200-byte pattern fills the request buffer, so any bytes left over from it would appear
    // in the next request's payload.
    link->ListDirectory(std::string(200, 'A'), list);
    const Bytes& listing = transport->sent.back();
    // Param(2) is the entry index the listing starts from: 1 on the first request. The
    // continuation test below expects 3 after two entries.
    EXPECT_EQ(SPacketView{listing.data()}.Length(), 224u);  // 200 + "*.*" + NUL = 204 -> 224
    EXPECT_EQ(SPacketView{listing.data()}.Param(2), 1u);
    EXPECT_EQ(SPacketView{listing.data()}.Param(5), 2u);
    // The payload begins after the 32-byte header; the pattern is followed by "*.*" and its NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing.data() + 32 + 200), 4), std::string("*.*\0", 4));

    std::array<std::uint8_t, kKeyboardSettingsBytes> settings{};
    link->ReadKeyboardSettings(settings);
    const Bytes& req = transport->sent.back();
    // 332 payload bytes, all zero even though the listing request before it wrote 'A's there, so
    // each request starts from a cleared payload.
    ASSERT_EQ(req.size(), 32u + 332u);
    EXPECT_EQ(LastRequest().Command(), kCmdReadKeyboardSettings);
    EXPECT_TRUE(std::all_of(req.begin() + 32, req.end(), [](std::uint8_t b) { return b == 0; }));

    EXPECT_EQ(link->OpenRealtimeFile(), 0);
    EXPECT_EQ(LastRequest().Length(), 16u);
    // The realtime file name is padded with NULs to fill its 16 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(LastRequest().Payload()), 16), std::string("REALTIME.000\0\0\0\0", 16));

    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // ReadFile sends only a header: the offset goes in Param(1) and the byte count in Param(2).
    link->ReadFile(4096, 65536, data, length);
    EXPECT_EQ(transport->sent.back().size(), 32u);
    EXPECT_EQ(LastRequest().Command(), kCmdReadFile);
    EXPECT_EQ(LastRequest().Param(1), 4096u);
    EXPECT_EQ(LastRequest().Param(2), 65536u);

    std::vector<std::uint8_t> samples;
    std::uint32_t p5 = 0;
    link->ReadSamples(samples, p5);
    EXPECT_EQ(LastRequest().Command(), kCmdReadSamples);
    EXPECT_EQ(LastRequest().Param(2), 32768u);

    // 15 characters plus the NUL make 16, which rounds up to 32. Bytes 0 and 1 are the same "OV"
    // magic whose corruption the malformed-reply test rejects.
    EXPECT_EQ(link->OpenFile("\\Jobs\\JOB.ovxr2"), 0);
    EXPECT_EQ(LastRequest().Length(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(LastRequest().Payload()), "\\Jobs\\JOB.ovxr2");
    EXPECT_EQ(transport->sent.back()[0], 'O');
    EXPECT_EQ(transport->sent.back()[1], 'V');
}

TEST_F(ProtocolTest, PatternLengthRoundsUpToWholeMultiplesOf32)
{
    Answer([](std::uint32_t seq, const Bytes&) { return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory)}; });
    std::vector<WriterFileInfo> list;
    link->ListDirectory(std::string(27, 'A'), list);  // 27 + "*.*" = 30 bytes + NUL = 31
    EXPECT_EQ(LastRequest().Length(), 32u);
    link->ListDirectory(std::string(28, 'A'), list);  // 32 with the NUL
    EXPECT_EQ(LastRequest().Length(), 32u);
    link->ListDirectory(std::string(29, 'A'), list);  // 33
    EXPECT_EQ(LastRequest().Length(), 64u);
}

// Each row gives the model, revision, variant and extension from the reply, then the expected
// model, variant, extension and chunk size. For example, model 3 with variant 1 becomes 4 at
// revision 0x51 and 5 at 0x61 but stays 3 with variant 0. Model 7 loses extension 9 and keeps the
// 8192 chunk, while 25 becomes 18 and keeps it.
TEST_F(ProtocolTest, IdentifyAppliesTheModelRules)
{
    struct Case {
        std::uint32_t model, revision, variant, extension;
        int wantModel;
        std::uint32_t wantVariant, wantExtension, wantChunk;
    };
    const Case cases[] = {
        {25, 0, 0, 9, 18, 0, 9, 65536},   {7, 0, 0, 9, 7, 0, 0, 8192},       {2, 0, 0, 0, 2, 0, 0, 8192},
        {0, 0, 0, 0, 0, 0, 0, 65536},     {1, 300, 1, 0, 1, 0, 0, 65536},    {1, 600, 1, 0, 1, 1, 0, 65536},
        {3, 0x51, 1, 0, 4, 1, 0, 65536},  {3, 0x61, 1, 0, 5, 1, 0, 65536},   {3, 0x61, 0, 0, 3, 0, 0, 65536},
        {16, 0, 0, 5, 16, 0, 5, 65536},   {15, 0, 0, 5, 15, 0, 0, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " revision " << c.revision);
        Answer([&](std::uint32_t seq, const Bytes&) {
            return std::vector<Bytes>{MakePacket(seq, kCmdIdentify, {}, c.model, c.revision, c.variant, c.extension)};
        });
        // Reopening before each row stops one row's chunk size from carrying into the next.
        ASSERT_EQ(link->Open(), 0);
        EXPECT_EQ(link->ChunkSize(), 8192u);  // Open sets it back
        int model = -1;
        ASSERT_EQ(link->Identify(model), 0);
        EXPECT_EQ(model, c.wantModel);
        EXPECT_EQ(link->Identity().variant, c.wantVariant);
        EXPECT_EQ(link->Identity().extension, c.wantExtension);
        EXPECT_EQ(link->ChunkSize(), c.wantChunk);
    }
}

TEST_F(ProtocolTest, ListingWalksEntriesOfEveryKindWithinTheBytesReceived)
{
    // Kind 0 entries: the 8.3 fields are joined with a dot and the dot is dropped when the
    // extension is blank. An entry with a blank name is skipped, and the all-zero entry ends the
    // walk, so "AFTER END" is never listed.
    const Bytes kind0 = Concat({Entry("JOB     OVX", 0x20, 10), Entry("        TXT", 0x20, 1), Entry("README     ", 0x20, 5),
                                Bytes(kEntrySize, 0), Entry("AFTER   END", 0x20, 1)});
    // Kind 2 entries are each followed by their long name, which becomes the listed name. The
    // blank-named entry is skipped even though it has a long name.
    const Bytes kind2 = Concat({WithLongName(Entry("JOB~1   OVX", 0x20, 10), "Long job.ovxr2"),
                                WithLongName(Entry(".          ", 0x10, 0), "."),
                                WithLongName(Entry("           ", 0x20, 0), "blank entry's own name"),
                                WithLongName(Entry("UNTERM  TXT", 0x20, 3), "no terminating zero", false)});
    Answer([&](std::uint32_t seq, const Bytes& req) {
        // Chooses the reply kind from the request's pattern. The reply's last parameter, 0 or 2,
        // tells the link which layout the entries use.
        const bool zero = std::string(reinterpret_cast<const char*>(req.data() + 32)).find("K0") != std::string::npos;
        return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory, zero ? kind0 : kind2, 0, 0, 0, 0, zero ? 0 : 2)};
    });
    std::vector<WriterFileInfo> list;
    ASSERT_EQ(link->ListDirectory("\\K0\\", list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "JOB.OVX");
    EXPECT_EQ(list[0].folder, "\\K0\\");
    EXPECT_EQ(list[0].size, 10u);
    EXPECT_EQ(list[1].name, "README");
    list.clear();
    ASSERT_EQ(link->ListDirectory("\\K2\\", list), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Long job.ovxr2");
    EXPECT_EQ(list[1].name, ".");
    EXPECT_TRUE(list[1].IsFolder());
    EXPECT_EQ(list[2].name, "no terminating zero");
}

TEST_F(ProtocolTest, ListingAsksForMoreFromTheNextEntryIndexAndGivesUpOnEndlessListings)
{
    // Two entries, then an empty round that says more follows, then the last entry.
    int round = 0;
    Answer([&](std::uint32_t seq, const Bytes& req) {
        const std::uint32_t index = SPacketView{req.data()}.Param(2);
        ++round;
        // The third reply parameter set to 1 says more entries follow; the last round clears it.
        if (round == 1)
            return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory, Concat({Entry("A       BIN", 0, 1), Entry("B       BIN", 0, 1)}), 0, 0, 1, 0, 0)};
        if (round == 2) {
            EXPECT_EQ(index, 3u);
            // Twenty bytes is less than one entry, so this round adds nothing and the next request
            // must repeat index 3.
            return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory, Bytes(20, 'x'), 0, 0, 1, 0, 0)};
        }
        EXPECT_EQ(index, 3u);  // a reply of fewer than 32 bytes walked nothing
        return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory, Entry("C       BIN", 0, 1), 0, 0, 0, 0, 0)};
    });
    std::vector<WriterFileInfo> list;
    ASSERT_EQ(link->ListDirectory("\\", list), 0);
    EXPECT_EQ(list.size(), 3u);

    // "More follows" forever, with entries and without.
    for (bool withEntries : {true, false}) {
        Answer([&](std::uint32_t seq, const Bytes&) {
            return std::vector<Bytes>{MakePacket(seq, kCmdListDirectory, withEntries ? Entry("X       BIN", 0, 1) : Bytes{}, 0, 0, 1, 0, 0)};
        });
        list.clear();
        // With entries, the 300-entry bound stops the loop. Without entries the listing must stop
        // too, and both ways it reports kNoReply with a "never ends" problem.
        SListingBounds bounds;
        bounds.maxEntries = 300;
        EXPECT_EQ(link->ListDirectory("\\", list, bounds), kNoReply);
        EXPECT_NE(link->LastProblem().find("never ends"), std::string::npos);
        // The list may run a little past the bound before the loop notices, so the check allows up
        // to 302.
        EXPECT_LE(list.size(), 302u);
    }
}

TEST_F(ProtocolTest, ListingStatusRepliesAndUnknownKinds)
{
    struct Case {
        Bytes (*reply)(std::uint32_t);
        int want;
    };
    // A status reply of 3 maps to kStatusFileOpen, 0 to kNoReply, and any other status such as 42
    // is returned unchanged. A listing reply of unknown kind 7 gives kNoReply.
    const Case cases[] = {
        {[](std::uint32_t s) { return MakePacket(s, kCmdStatus, {}, 3); }, kStatusFileOpen},
        {[](std::uint32_t s) { return MakePacket(s, kCmdStatus, {}, 0); }, kNoReply},
        {[](std::uint32_t s) { return MakePacket(s, kCmdStatus, {}, 42); }, 42},
        {[](std::uint32_t s) { return MakePacket(s, kCmdListDirectory, Entry("A       BIN", 0, 1), 0, 0, 1, 0, 7); }, kNoReply},
    };
    for (const Case& c : cases) {
        Answer([&](std::uint32_t seq, const Bytes&) { return std::vector<Bytes>{c.reply(seq)}; });
        std::vector<WriterFileInfo> list;
        EXPECT_EQ(link->ListDirectory("\\", list), c.want);
    }
}

TEST(FatTime, ClampsWhatTheFormatAllowsAndRefusesImpossibleDates)
{
    // Packs a FAT date and time: year from 1980 in bits 9 and up, month at bit 5, day at bit 0;
    // hour at bit 11, minute at bit 5, and seconds in two-second units at bit 0.
    const auto make = [](int year, int month, int day, int hour, int minute, int twoSeconds) {
        return std::pair<std::uint16_t, std::uint16_t>(std::uint16_t((year - 1980) << 9 | month << 5 | day),
                                                       std::uint16_t(hour << 11 | minute << 5 | twoSeconds));
    };
    const auto local = [](int year, int month, int day, int hour, int minute, int second) {
        // tm_isdst -1 lets mktime pick daylight time itself, so the expected values follow the
        // same local-time rules as FatToTime's result.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        return std::int64_t(std::mktime(&tm));
    };
    auto [d, t] = make(2024, 2, 29, 13, 45, 15);
    // Fifteen two-second units become 30 seconds.
    EXPECT_EQ(FatToTime(d, t), local(2024, 2, 29, 13, 45, 30));
    std::tie(d, t) = make(2024, 0, 0, 31, 0, 31);  // month and day 0 -> 1, hour -> 23, second 62 -> 59
    EXPECT_EQ(FatToTime(d, t), local(2024, 1, 1, 23, 0, 59));
    // Each of these is refused rather than clamped: month 13, minute 60, 29 February in a non-leap
    // year, and 31 April.
    for (auto [dd, tt] : {make(2024, 13, 1, 0, 0, 0), make(2024, 1, 1, 0, 60, 0), make(2023, 2, 29, 0, 0, 0),
                          make(2024, 4, 31, 0, 0, 0)})
        EXPECT_FALSE(FatToTime(dd, tt).has_value());
}

TEST_F(ProtocolTest, RealtimeStrokesTakeWholeRecordsAndAskForACutOneAgain)
{
    // Keys 21..0 = 0x2AAAAA split over the four bytes, flags A and B set, ignored bits set.
    const Bytes record = {0xC0 | 0x30 | 0x0A, 0xC0 | 0x2A, 0xC0 | 0x2A, 0xC0 | 0x2A, 0x78, 0x56, 0x34, 0x12};
    const Bytes third = {0x01, 0x02, 0x03, 0x04, 0x44, 0x33, 0x22, 0x11};
    int round = 0;
    // Only whole 8-byte records are taken. The 4 trailing bytes of a cut record are not counted,
    // so the next read starts again at that record's first byte.
    Answer([&](std::uint32_t seq, const Bytes& req) {
        ++round;
        // Every realtime read asks for 512 bytes.
        EXPECT_EQ(SPacketView{req.data()}.Param(2), 512u);
        if (round == 1) {
            EXPECT_EQ(SPacketView{req.data()}.Param(1), 0u);
            // Two records and the first half of a third that the writer is still writing.
            return std::vector<Bytes>{MakePacket(seq, kCmdReadFile, Concat({record, record, Bytes(third.begin(), third.begin() + 4)}))};
        }
        EXPECT_EQ(SPacketView{req.data()}.Param(1), 16u);  // the cut record from its first byte
        return std::vector<Bytes>{MakePacket(seq, kCmdReadFile, third)};
    });
    std::vector<XR2::SStenoTime> strokes;
    ASSERT_EQ(link->ReadRealtimeStrokes(strokes), 0);
    ASSERT_EQ(strokes.size(), 2u);
    // V = 0x2AAAAA * 1024 + 512 + 256, most significant byte first.
    const std::uint32_t v = 0x2AAAAAu * 1024 + 768;
    // The key value is laid out most significant byte first and then loaded little-endian, so the
    // stroke word is the byte-swapped form of V. The time in bytes 4 to 7 is read little-endian.
    const std::uint8_t be[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    EXPECT_EQ(strokes[0].stroke, LoadLE32(be));
    EXPECT_EQ(strokes[0].time, 0x12345678u);
    // Two 8-byte records give 16; the cut record adds its 8 only once it has been read whole.
    EXPECT_EQ(link->RunningOffset(), 16u);
    ASSERT_EQ(link->ReadRealtimeStrokes(strokes), 0);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], ConvertRealtimeStroke(third.data()));
    EXPECT_EQ(strokes[0].time, 0x11223344u);
    EXPECT_EQ(link->RunningOffset(), 24u);

    // A status reply of 8 ends the realtime read as closed, while no reply at all is reported as
    // lost.
    Answer([](std::uint32_t seq, const Bytes&) { return std::vector<Bytes>{MakePacket(seq, kCmdStatus, {}, 8)}; });
    EXPECT_EQ(link->ReadRealtimeStrokes(strokes), kRealtimeClosed);
    Answer([](std::uint32_t, const Bytes&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(link->ReadRealtimeStrokes(strokes), kRealtimeLost);
}

TEST_F(ProtocolTest, TransportCodes)
{
    EXPECT_EQ(link->Close(), 0);
    // Closing an already closed link reports kCloseNotConnected instead of succeeding again.
    EXPECT_EQ(link->Close(), kCloseNotConnected);
    EXPECT_EQ(link->Send(), 0);
    EXPECT_EQ(link->Receive(), 0);
    // A link built without a transport fails at Open with kTransportFailed.
    CKeloUsb noTransport(nullptr);
    EXPECT_EQ(noTransport.Open(), kTransportFailed);
}

TEST(RealtimeStrokeRecord, KeysZeroTo23TravelAndKey24CannotBeCarried)
{
    for (int key = 0; key < XR2::kStenoKeyCount; ++key) {
        // Key 0 is set alongside every key, so even when key 24 is dropped the record still has a
        // key to carry. The time 360000 + key must survive the round trip for every key.
        const XR2::SStenoTime stroke{XR2::StenoKeyBit(key) | XR2::StenoKeyBit(0), 360000u + std::uint32_t(key)};
        std::uint8_t record[8];
        const bool carried = MakeRealtimeStrokeRecord(stroke, record);
        EXPECT_EQ(carried, key < 24) << key;
        const XR2::SStenoTime back = ConvertRealtimeStroke(record);
        EXPECT_EQ(back.time, stroke.time);
        // A record that cannot carry key 24 still holds the other keys and the time; only that key
        // is lost.
        EXPECT_EQ(back.stroke, key < 24 ? stroke.stroke : XR2::StenoKeyBit(0)) << key;
    }
}
