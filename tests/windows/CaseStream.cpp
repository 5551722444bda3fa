/*
 * Writes a run as lines of text with raw PCM between them, and reads two such streams in step to
 * find where they first differ. CaseWriter sends everything through one write method that
 * remembers a failure. compareCaseStreams hands both files to a Comparison, which takes a line
 * from each side per round and switches to block reads after a pair of pcm lines. Only the frame
 * count in the pcm line tells where the raw bytes stop, so writer and reader must agree on it and
 * on the frame size.
 */
#include "CaseStream.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace zogme::cases {

namespace {

constexpr const char* kHeader = "zogme-cases 1";
// Two channels of two bytes each.
constexpr size_t kFrameBytes = 4;

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// One stream being read: lines up to '\n', and raw bytes after a pcm line.
class Reader {
public:
    explicit Reader(std::FILE* f) : f_(f) {}
    // False at the end of the stream (a last line without '\n' still counts as a line).
    bool line(std::string& out) {
        out.clear();
        int c;
        while ((c = std::getc(f_)) != EOF && c != '\n')
            out.push_back(static_cast<char>(c));
        // An empty line returns true with out empty; only the end of the stream with nothing read
        // before it returns false.
        return c != EOF || !out.empty();
    }
    // Shares the FILE's buffer with line, so it starts at the byte right after the '\n'. A count
    // below size means the stream ended or failed.
    size_t bytes(uint8_t* out, size_t size) { return std::fread(out, 1, size, f_); }

private:
    std::FILE* f_;
};

struct PcmHead {
    uint64_t first = 0;
    uint64_t frames = 0;
};

// True only when both numbers were read; a false return may still have set head.first.
bool parsePcm(const std::string& line, PcmHead& head) {
    return std::sscanf(line.c_str(), "pcm %" SCNu64 " %" SCNu64, &head.first, &head.frames) == 2;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Joins the low byte and the high byte, whatever the machine's own byte order: FF FF gives 65535,
// which becomes -1.
int16_t sampleAt(const uint8_t* frame, int channel) {
    return static_cast<int16_t>(frame[channel * 2] | (frame[channel * 2 + 1] << 8));
}

std::string frameText(const uint8_t* frame) {
    return "(" + std::to_string(sampleAt(frame, 0)) + ", " + std::to_string(sampleAt(frame, 1)) +
           ")";
}

class Comparison {
public:
    Comparison(std::FILE* a, std::FILE* b, std::string sideA, std::string sideB)
        : a_(a), b_(b), sideA_(std::move(sideA)), sideB_(std::move(sideB)) {}

    CompareResult run() {
        std::string la, lb;
        const bool gotA = a_.line(la), gotB = b_.line(lb);
        if (!gotA || la != kHeader)
            return fail("the " + sideA_ + " stream does not begin with " + quoted(kHeader));
        if (!gotB || lb != kHeader)
            return fail("the " + sideB_ + " stream does not begin with " + quoted(kHeader));
        // Tells a finished run from two that broke off at the same place, which would otherwise
        // pass as identical.
        bool ended = false;
        for (;;) {
            // Both reads happen in every round, even when the first one fails, so the streams stay
            // in step and the message can name the side that stopped.
            const bool moreA = a_.line(la), moreB = b_.line(lb);
            if (!moreA && !moreB) {
                if (!ended)
                    return fail(where() + ": both streams stop before their end line");
                result_.same = true;
                return result_;
            }
            if (!moreA || !moreB)
                return fail(where() + ": the " + (moreA ? sideB_ : sideA_) + " stream stops; the " +
                            (moreA ? sideA_ : sideB_) + " one goes on with " +
                            quoted(moreA ? la : lb));
            PcmHead ha, hb;
            // Tried before the plain text comparison, since pcm lines with different counts may
            // still hide an earlier differing sample. If only one side has a pcm line, the text
            // comparison below reports it.
            if (parsePcm(la, ha) && parsePcm(lb, hb)) {
                if (ha.first != hb.first)
                    return fail(where() + ": " + sideA_ + " " + quoted(la) + ", " + sideB_ + " " +
                                quoted(lb));
                if (!comparePcm(ha, hb))
                    return result_;
                continue;
            }
            if (la != lb)
                return fail(where() + ": " + sideA_ + " " + quoted(la) + ", " + sideB_ + " " +
                            quoted(lb));
            if (startsWith(la, "source ")) {
                source_ = la.substr(7);
                // Cleared so that a difference before the new source's first case is not put down
                // to the previous source's last one.
                case_.clear();
                ++result_.sources;
            } else if (startsWith(la, "case ")) {
                case_ = la.substr(5);
                ++result_.cases;
            }
            ended = la == "end";
        }
    }

private:
    std::string where() const {
        if (source_.empty())
            return "before the first source";
        return source_ + (case_.empty() ? "" : ", " + case_);
    }

    CompareResult fail(const std::string& difference) {
        result_.same = false;
        result_.difference = difference;
        return result_;
    }

    // Compares the frames both sides rendered, then their counts.
    bool comparePcm(const PcmHead& ha, const PcmHead& hb) {
        // Blocks of 16384 frames (64 KiB) keep memory use fixed however long the PCM is.
        constexpr uint64_t kBlock = 16384;
        std::vector<uint8_t> ba(kBlock * kFrameBytes), bb(kBlock * kFrameBytes);
        const uint64_t common = std::min(ha.frames, hb.frames);
        for (uint64_t done = 0; done < common;) {
            const uint64_t n = std::min(kBlock, common - done);
            const size_t size = static_cast<size_t>(n * kFrameBytes);
            const size_t gotA = a_.bytes(ba.data(), size), gotB = b_.bytes(bb.data(), size);
            // Only bytes that both sides delivered are compared, so a difference among them is
            // reported ahead of a stream that stops short.
            const size_t got = std::min(gotA, gotB);
            if (std::memcmp(ba.data(), bb.data(), got) != 0) {
                size_t at = 0;
                // Needs no bound, as memcmp has just found a difference within the first got
                // bytes.
                while (ba[at] == bb[at])
                    ++at;
                // Rounds down to a whole frame: byte 10 lies in frame 2 of the block, and with
                // first at 100000 and 16384 frames done the message names frame 116386.
                const size_t frame = at / kFrameBytes;
                fail(where() + ", frame " + std::to_string(ha.first + done + frame) + ": " +
                     sideA_ + " " + frameText(&ba[frame * kFrameBytes]) + ", " + sideB_ + " " +
                     frameText(&bb[frame * kFrameBytes]));
                return false;
            }
            if (got < size) {
                fail(where() + ", frame " + std::to_string(ha.first + done + got / kFrameBytes) +
                     ": the " + (gotA < gotB ? sideA_ : sideB_) + " stream stops inside its PCM");
                return false;
            }
            done += n;
            result_.frames += n;
        }
        // Reached only when the common frames match. With 441000 frames against 440000 from frame
        // 0, the message names frame 440000, the first that one side lacks.
        if (ha.frames != hb.frames) {
            fail(where() + ", frame " + std::to_string(ha.first + common) + ": " + sideA_ +
                 " renders " + std::to_string(ha.frames) + " frames, " + sideB_ + " " +
                 std::to_string(hb.frames));
            return false;
        }
        return true;
    }

    // The readers do not own the files; whoever opened them closes them after the comparison.
    Reader a_, b_;
    std::string sideA_, sideB_;
    std::string source_, case_;
    CompareResult result_;
};

} // namespace

CaseWriter::CaseWriter(std::FILE* out) : out_(out) {
    line(kHeader);
}

void CaseWriter::write(const void* data, size_t size) {
    // After the first failure ok_ stays false and later output is dropped, so callers may go on
    // writing and check ok() when it suits them.
    if (size != 0 && ok_ && std::fwrite(data, 1, size, out_) != size)
        ok_ = false;
}

void CaseWriter::line(const std::string& text) {
    write(text.data(), text.size());
    write("\n", 1);
}

void CaseWriter::source(const std::string& name) {
    // Armed afresh at each source line, so the change can only land in the source named.
    alterPending_ = !alterSource_.empty() && name == alterSource_;
    line("source " + name);
}

void CaseWriter::caseName(const std::string& name) {
    line("case " + name);
}

void CaseWriter::pcm(uint64_t firstFrame, const std::vector<int16_t>& interleaved) {
    const size_t frames = interleaved.size() / 2;
    line("pcm " + std::to_string(firstFrame) + " " + std::to_string(frames));
    // Little-endian on both platforms of this run; written byte by byte all the same.
    std::vector<uint8_t> bytes(frames * kFrameBytes);
    // The order of the tests matters: the unsigned subtraction is reached only when alterFrame_ is
    // not below firstFrame, so it cannot wrap. With firstFrame 100000, frame 100003 becomes sample
    // index 6.
    const bool alter =
        alterPending_ && alterFrame_ >= firstFrame && alterFrame_ - firstFrame < frames;
    const size_t alterAt = alter ? static_cast<size_t>(alterFrame_ - firstFrame) * 2 : 0;
    for (size_t i = 0; i < frames * 2; ++i) {
        // Adding in unsigned 16 bits lets 32767 wrap to -32768, so the altered sample differs from
        // the original at every value.
        auto v = static_cast<uint16_t>(interleaved[i]);
        if (alter && i == alterAt)
            v = static_cast<uint16_t>(v + 1);
        bytes[i * 2] = static_cast<uint8_t>(v & 0xFF);
        bytes[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    write(bytes.data(), bytes.size());
    // Dropped even when the frame lay outside this PCM, so later cases of the source stay
    // unaltered.
    alterPending_ = false;
}

void CaseWriter::end() {
    line("end");
    // Output still held in the buffer may fail only now, so ok() has its final answer after this
    // call.
    if (std::fflush(out_) != 0)
        ok_ = false;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, as \x5C, so that text which already reads \x0A cannot be
        // mistaken for an escaped newline.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            // Room for the backslash, the x, two digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

CompareResult compareCaseStreams(std::FILE* a, std::FILE* b, const std::string& sideA,
                                 const std::string& sideB) {
    return Comparison(a, b, sideA, sideB).run();
}

} // namespace zogme::cases
