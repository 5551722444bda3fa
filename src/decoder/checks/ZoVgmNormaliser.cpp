#include "decoder/checks/ZoVgmNormaliser.h"

#include <cstring>
#include <memory>
#include <new>

#include "decoder/checks/ZoVgmClocks.h"
#include "formats/ZoVgmFormat.h"

namespace zogme::vgm {

namespace {

constexpr uint8_t kYm2612ChipType = 0x02; // bit 7 would select a second chip
constexpr uint8_t kAllStreams = 0xFF;
// Faster than 64 writes a sample no DAC stream is; it is dropped.
constexpr uint64_t kMaxStreamFrequency = uint64_t{kSampleRate} * 64;
// A stream plays at most this many samples after its (re)start; far beyond any song, and it
// keeps the sample arithmetic inside 64 bits.
constexpr uint64_t kMaxStreamSpan = uint64_t{1} << 40;

// The bytes of the PCM blocks in the order the stream loads them: the bank that seeks, stream
// starts and block ids index.
struct Block {
    size_t at; // in the input
    uint32_t length;
    uint64_t bankOffset;
};

// The fields up to frequency are settings from commands 90 to 92 and outlive a run. first and
// count also stay after a run ends, since command 93 can take either over again.
struct Stream {
    bool dac = false; // set up to write the first YM2612's DAC
    uint8_t bank = 0xFF;
    uint8_t step = 1;
    uint8_t base = 0;
    uint32_t frequency = 0;
    // the current run
    bool running = false;
    bool loop = false;
    bool reverse = false;
    uint64_t first = 0; // bank offset of the run's first write
    uint64_t count = 0; // writes in one run
    uint8_t runStep = 1;
    uint64_t anchorTime = 0;
    uint64_t anchorIndex = 0;
    uint64_t next = 0;
    uint64_t nextTime = 0; // the sample of write next
};

class Rewriter {
public:
    Rewriter(const uint8_t* d, size_t size, ZoBytes* out) : d_(d), size_(size), out_(*out) {}

    bool run();

private:
    bool collectBlocks(size_t start);
    bool writeHeader(size_t start);
    bool writeBank();
    bool rewriteCommands(size_t start, size_t* loopOut);
    bool rewriteCommand(const CommandCursor& c, size_t length);
    bool writeTag(uint32_t* gd3Out);
    bool emitWaitTo(uint64_t t);
    bool emitWait(uint64_t w);
    bool emitBytes(const uint8_t* p, size_t n);
    bool emitWrite(uint64_t time, uint64_t bankPos);
    bool advance(uint64_t w);
    bool flushUntil(uint64_t end);
    uint64_t timeOf(const Stream& s, uint64_t index) const {
        return s.anchorTime + (index - s.anchorIndex) * kSampleRate / s.frequency;
    }
    void start(uint8_t id, uint64_t first, uint64_t count, bool loop, bool reverse);
    void stop(uint8_t id);
    bool streamCommand(const uint8_t* p);
    void set32(size_t at, uint32_t v) {
        uint8_t* q = out_.data() + at;
        q[0] = static_cast<uint8_t>(v);
        q[1] = static_cast<uint8_t>(v >> 8);
        q[2] = static_cast<uint8_t>(v >> 16);
        q[3] = static_cast<uint8_t>(v >> 24);
    }

    static constexpr size_t kNone = ~size_t{0};

    const uint8_t* d_;
    size_t size_;
    ZoBytes& out_;
    ZoBytes blocks_; // Block records
    size_t blockCount_ = 0;
    uint64_t bankSize_ = 0;
    Stream streams_[256];
    uint8_t running_[256] = {};
    int runningCount_ = 0;
    uint64_t now_ = 0;         // the input's time, in samples
    uint64_t outTime_ = 0;     // the time the output's waits have reached
    size_t lastWrite_ = kNone; // a PCM write the next wait may be folded into
    int64_t libgmePos_ = -1;   // where libgme's PCM pointer is in the bank; -1 unknown
    uint64_t filePos_ = 0;     // where the file's own PCM writes read
};

const Block& blockAt(const ZoBytes& blocks, size_t i) {
    return reinterpret_cast<const Block*>(blocks.data())[i];
}

bool Rewriter::collectBlocks(size_t start) {
    if (!blocks_.reserve(sizeof(Block) * 8, size_ * sizeof(Block)))
        return false;
    for (CommandCursor c(d_, size_, start); c.more();) {
        const Extent e = c.extent();
        if (c.op() == op::kEnd || e.fit != Fit::Whole)
            break;
        if (c.op() == op::kDataBlock && c.bytes()[2] == kPcmBlockType) {
            const auto length = static_cast<uint32_t>(e.length - kBlockHeadSize);
            const Block b{c.at() + kBlockHeadSize, length, bankSize_};
            if (!blocks_.append(reinterpret_cast<const uint8_t*>(&b), sizeof b))
                return false;
            ++blockCount_;
            bankSize_ += length;
        }
        c.next(e);
    }
    return true;
}

// 70000 samples become 61 FF FF and 61 71 11, that is 65535 + 4465; a rest of 1 to 16 takes one
// byte, 70 to 7F.
bool Rewriter::emitWait(uint64_t w) {
    while (w != 0) {
        if (w <= 16) {
            if (!out_.put(static_cast<uint8_t>(0x70 + w - 1)))
                return false;
            return true;
        }
        const uint64_t n = w < 0xFFFF ? w : 0xFFFF;
        const uint8_t wait[3] = {0x61, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        if (!out_.append(wait, 3))
            return false;
        w -= n;
    }
    return true;
}

bool Rewriter::emitWaitTo(uint64_t t) {
    // t must not lie before outTime_, or the unsigned difference wraps to a huge wait.
    uint64_t w = t - outTime_;
    outTime_ = t;
    if (w == 0)
        return true;
    // A PCM write carries a wait of up to 15 samples itself: 20 samples after a write turn its 80
    // into 8F and leave 74, a wait of 5. This holds only while nothing has been written behind
    // that byte, so callers clear lastWrite_ before they append. It is an index because growth may
    // move the buffer.
    if (lastWrite_ != kNone) {
        const uint64_t folded = w < 15 ? w : 15;
        out_.data()[lastWrite_] = static_cast<uint8_t>(0x80 | folded);
        w -= folded;
        lastWrite_ = kNone;
    }
    return emitWait(w);
}

bool Rewriter::emitBytes(const uint8_t* p, size_t n) {
    if (!emitWaitTo(now_))
        return false;
    lastWrite_ = kNone;
    return out_.append(p, n);
}

bool Rewriter::emitWrite(uint64_t time, uint64_t bankPos) {
    if (!emitWaitTo(time))
        return false;
    lastWrite_ = kNone;
    // libgme's pointer moves on by one with each PCM write, so consecutive positions cost one byte
    // each and only a jump needs the five of a seek. bankPos must fit in 32 bits; both callers see
    // to that.
    if (libgmePos_ != static_cast<int64_t>(bankPos) &&
        (!out_.put(0xE0) || !out_.put32(static_cast<uint32_t>(bankPos))))
        return false;
    lastWrite_ = out_.size();
    libgmePos_ = static_cast<int64_t>(bankPos) + 1;
    return out_.put(0x80);
}

void Rewriter::start(uint8_t id, uint64_t first, uint64_t count, bool loop, bool reverse) {
    Stream& s = streams_[id];
    // The old run ends even when the new one is refused, and no id can be in running_ twice. The
    // tests below also keep zero out of the divisions by frequency and count in timeOf() and
    // flushUntil().
    stop(id);
    if (!s.dac || s.bank != kPcmBlockType || s.frequency == 0 ||
        s.frequency > kMaxStreamFrequency || count == 0)
        return;
    s.running = true;
    s.loop = loop;
    s.reverse = reverse;
    s.first = first;
    s.count = count;
    // A copy, so a later 91 changes the step of the next run and not of this one.
    s.runStep = s.step;
    s.anchorTime = now_;
    s.anchorIndex = 0;
    s.next = 0;
    s.nextTime = now_;
    running_[runningCount_++] = id;
}

void Rewriter::stop(uint8_t id) {
    Stream& s = streams_[id];
    if (!s.running)
        return;
    s.running = false;
    for (int i = 0; i < runningCount_; ++i)
        if (running_[i] == id) {
            running_[i] = running_[--runningCount_];
            break;
        }
}

// Emits the stream writes due before sample end, earliest first across all running streams. Those
// due at end itself wait for the next call, so commands of the input at that time come before
// them.
bool Rewriter::flushUntil(uint64_t end) {
    for (;;) {
        int pick = -1;
        uint64_t t = end;
        for (int i = 0; i < runningCount_; ++i) {
            const Stream& s = streams_[running_[i]];
            const uint64_t ti = s.nextTime;
            // running_ is in no order, so ties go by id: the lower id is written first and the
            // higher id's value lasts.
            if (ti < t || (ti == t && pick >= 0 && running_[i] < running_[pick])) {
                t = ti;
                pick = i;
            }
        }
        if (pick < 0 || t >= end)
            return true;
        const uint8_t id = running_[pick];
        Stream& s = streams_[id];
        // Below 2^40 samples and at no more than 2822400 writes a second, the products here and in
        // timeOf() stay under 2^62.
        if (t - s.anchorTime >= kMaxStreamSpan) {
            stop(id);
            continue;
        }
        // The last write that falls on sample t: earlier ones would be overwritten at once.
        uint64_t last =
            s.frequency <= kSampleRate
                ? s.next
                : s.anchorIndex + ((t - s.anchorTime + 1) * s.frequency - 1) / kSampleRate;
        // At 88200 Hz two writes share each sample: at the anchor last is (88200 - 1) / 44100 = 1,
        // so write 0 is skipped, write 1 goes out, and write 2 is due one sample later.
        if (!s.loop && last >= s.count)
            last = s.count - 1;
        const uint64_t lap = s.loop ? last % s.count : last;
        const uint64_t pos = s.first + (s.reverse ? s.count - 1 - lap : lap) * s.runStep;
        if (pos >= bankSize_ || pos > 0xFFFFFFFFu) {
            stop(id);
            continue;
        }
        if (!emitWrite(t, pos))
            return false;
        s.next = last + 1;
        s.nextTime = timeOf(s, s.next);
        if (!s.loop && s.next >= s.count)
            stop(id);
    }
}

bool Rewriter::advance(uint64_t w) {
    if (w == 0)
        return true;
    // Stream writes inside the wait go out while now_ is still its start. The wait itself stays
    // owed: two of 735 with nothing between them come out as one of 1470.
    if (!flushUntil(now_ + w))
        return false;
    now_ += w;
    return true;
}

bool Rewriter::streamCommand(const uint8_t* p) {
    const uint8_t id = p[1];
    if (id == kAllStreams) {
        if (p[0] == op::kStreamStop)
            while (runningCount_ > 0)
                stop(running_[0]);
        return true;
    }
    Stream& s = streams_[id];
    switch (p[0]) {
    case op::kStreamSetup:
        s.dac = p[2] == kYm2612ChipType && p[3] == 0 && p[4] == kDacRegister;
        if (!s.dac)
            stop(id);
        break;
    case op::kStreamData:
        s.bank = p[2];
        s.step = p[3];
        s.base = p[4];
        break;
    case op::kStreamFrequency:
        s.frequency = le32(p + 2);
        if (s.running) {
            if (s.frequency == 0 || s.frequency > kMaxStreamFrequency) {
                stop(id);
            } else {
                s.anchorTime = now_;
                s.anchorIndex = s.next;
                s.nextTime = now_;
            }
        }
        break;
    case op::kStreamStart: {
        const uint32_t offset = le32(p + 2);
        const uint8_t mode = p[6];
        const uint32_t length = le32(p + 7);
        const uint64_t first = offset == 0xFFFFFFFFu ? s.first : uint64_t{offset} + s.base;
        uint64_t count = s.count;
        switch (mode & 0x0F) {
        case 1:
            count = length;
            break;
        case 2:
            count = uint64_t{length} * s.frequency / 1000;
            break;
        case 3:
            count =
                s.step == 0 || first >= bankSize_ ? 0 : (bankSize_ - first + s.step - 1) / s.step;
            break;
        default:
            break;
        }
        start(id, first, count, (mode & 0x80) != 0, (mode & 0x10) != 0);
        break;
    }
    case op::kStreamStop:
        stop(id);
        break;
    case op::kStreamStartFast: {
        const unsigned block = unsigned{p[2]} | unsigned{p[3]} << 8;
        if (s.bank != kPcmBlockType || block >= blockCount_ || s.step == 0) {
            stop(id);
            break;
        }
        const Block& b = blockAt(blocks_, block);
        const uint64_t count = b.length > s.base ? (b.length - s.base + s.step - 1) / s.step : 0;
        start(id, b.bankOffset + s.base, count, (p[4] & 0x01) != 0, (p[4] & 0x10) != 0);
        break;
    }
    default:
        break;
    }
    return true;
}

// The header up to the data, the extra header of later versions included.
bool Rewriter::writeHeader(size_t start) {
    const size_t header = start > kHeaderSize ? start : kHeaderSize;
    if (!out_.append(d_, header))
        return false;
    if (start < kHeaderSize)
        set32(kDataField, static_cast<uint32_t>(kHeaderSize - kDataField));
    // Before 1.10 libgme picks the chip of the one FM clock by the first FM command, which the
    // rewrite may remove: the clocks it picked from the input are written out as a 1.10 header.
    if (le32(d_ + kVersionField) < 0x110 && le32(d_ + kYm2413ClockField) != 0) {
        uint32_t ym2413 = 0;
        uint32_t ym2612 = 0;
        fmClocks(d_, size_, &ym2413, &ym2612);
        set32(kVersionField, 0x110);
        set32(kYm2413ClockField, ym2413);
        set32(kYm2612ClockField, ym2612);
    }
    return true;
}

// The whole bank as one block, so libgme's seeks index it as the format does.
bool Rewriter::writeBank() {
    if (bankSize_ > 0xFFFFFFFFu)
        return false;
    if (blockCount_ == 0)
        return true;
    const uint8_t head[3] = {op::kDataBlock, op::kEnd, kPcmBlockType};
    if (!out_.append(head, 3) || !out_.put32(static_cast<uint32_t>(bankSize_)))
        return false;
    for (size_t i = 0; i < blockCount_; ++i) {
        const Block& b = blockAt(blocks_, i);
        if (!out_.append(d_ + b.at, b.length))
            return false;
    }
    return true;
}

// One whole command of the input, of length bytes, in the output's terms.
bool Rewriter::rewriteCommand(const CommandCursor& c, size_t length) {
    const uint8_t* const q = c.bytes();
    const uint8_t cmd = *q;
    switch (kCommands[cmd].kind) {
    case Kind::Keep:
        return c.undeclaredPsg() || emitBytes(q, length);
    case Kind::Wait:
        return advance(waitSamples(cmd, q + 1));
    case Kind::PcmWrite: {
        const bool ok = (filePos_ > 0xFFFFFFFFu || emitWrite(now_, filePos_)) &&
                        advance(waitSamples(cmd, q + 1));
        ++filePos_;
        return ok;
    }
    case Kind::PcmSeek:
        filePos_ = le32(q + 1);
        return true;
    case Kind::Stream:
        return streamCommand(q);
    default:
        return true;
    }
}

// The commands up to the end command or the first that does not fit, the loop's position in
// the output kept in *loopOut (0 for none).
bool Rewriter::rewriteCommands(size_t start, size_t* loopOut) {
    const size_t loop = loopStart(d_, size_);
    for (CommandCursor c(d_, size_, start); c.more();) {
        if (c.at() == loop) {
            if (!emitWaitTo(now_))
                return false;
            lastWrite_ = kNone;
            libgmePos_ = -1;
            *loopOut = out_.size();
        }
        const Extent e = c.extent();
        if (c.op() == op::kEnd || e.fit != Fit::Whole)
            break;
        if (c.op() != op::kDataBlock && !rewriteCommand(c, static_cast<size_t>(e.length)))
            return false;
        c.next(e);
    }
    return emitWaitTo(now_) && out_.put(op::kEnd);
}

// The GD3 tag after the commands, whole or as much as the input holds.
bool Rewriter::writeTag(uint32_t* gd3Out) {
    *gd3Out = 0;
    const uint32_t gd3 = le32(d_ + kGd3Field);
    const size_t tag = kGd3Field + size_t{gd3};
    if (gd3 == 0 || tag >= size_ || size_ - tag < 12 || std::memcmp(d_ + tag, "Gd3 ", 4) != 0)
        return true;
    const uint64_t whole = 12 + uint64_t{le32(d_ + tag + 8)};
    *gd3Out = static_cast<uint32_t>(out_.size() - kGd3Field);
    return out_.append(d_ + tag, whole < size_ - tag ? whole : size_ - tag);
}

bool Rewriter::run() {
    const size_t start = dataStart(d_);
    if (start >= size_ || !out_.reserve(size_ + 1024, size_ + kMaxGrowth) || !collectBlocks(start))
        return false;
    size_t loopOut = 0;
    uint32_t gd3Out = 0;
    if (!writeHeader(start) || !writeBank() || !rewriteCommands(start, &loopOut) ||
        !writeTag(&gd3Out))
        return false;
    set32(kGd3Field, gd3Out);
    set32(kLoopField, loopOut != 0 ? static_cast<uint32_t>(loopOut - kLoopField) : 0);
    set32(kEofField, static_cast<uint32_t>(out_.size() - kEofField));
    return true;
}

} // namespace

// On false, out may hold part of a stream, so the caller must not play it.
bool normalise(const uint8_t* d, size_t size, ZoBytes* out) {
    // Too large for the stack of a player's thread.
    std::unique_ptr<Rewriter> rewriter(new (std::nothrow) Rewriter(d, size, out));
    return rewriter != nullptr && rewriter->run();
}

} // namespace zogme::vgm
