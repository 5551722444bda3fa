#include "decoder/checks/ZoFormatChecks.h"
#include "decoder/checks/ZoVgmClocks.h"
#include "decoder/checks/ZoVgmNormaliser.h"
#include "decoder/checks/ZoVgmScan.h"
#include "formats/ZoVgmFormat.h"

#include <utility>

namespace zogme {

using namespace vgm;

namespace {

struct VgmWalk {
    bool cutCommand = false;      // a command's arguments run past the end
    bool pcmOutside = false;      // a PCM sample is read from outside the file
    bool ym2612Writes = false;    // a YM2612 register is written (not its DAC)
    bool loopWithoutTime = false; // the loop waits for no sample: libgme spins in it forever
    bool undeclaredPsg = false;   // a write to a second PSG the header does not declare
};

// Plays the commands from `at` the way libgme does, without the timing: through the end
// command to the loop point and round the loop until its PCM state repeats. libgme checks only
// that a command's first byte lies inside the data, and reads PCM samples wherever its PCM
// position points; a loop that reads samples without first seeking moves that position on
// each time round, so played long enough it reads past the file.
VgmWalk walkVgmCommands(const uint8_t* d, size_t size, size_t at, size_t loopBegin) {
    VgmWalk walk;
    // The PCM bank starts at the end of the header until a data block of type 0 comes.
    size_t pcmData = kHeaderSize;
    uint64_t pcmPos = kHeaderSize;
    size_t lastData = 0;
    uint64_t lastPos = 0;
    int loops = 0;
    uint64_t roundWait = 0;
    CommandCursor c(d, size, at, Lengths::Libgme);
    while (c.more()) {
        const uint8_t cmd = c.op();
        if (cmd == op::kEnd) {
            if (loopBegin >= size)
                break;
            // Every round waits as long as the first: none at all and libgme never gets out.
            if (loops > 0 && roundWait == 0) {
                walk.loopWithoutTime = true;
                break;
            }
            roundWait = 0;
            // The same state at the loop point as the time before: every later round is alike.
            if (loops > 0 && pcmData == lastData && pcmPos == lastPos)
                break;
            if (++loops > 2) {
                walk.pcmOutside = true;
                break;
            }
            lastData = pcmData;
            lastPos = pcmPos;
            c.jump(loopBegin);
            continue;
        }
        const uint8_t* const q = c.bytes();
        const Extent e = c.extent();
        if (e.fit == Fit::Cut) {
            walk.cutCommand = true;
            // Its missing bytes are the zeros appended to it.
            walk.ym2612Writes |=
                isYm2612Write(cmd) && writesYm2612Register(cmd, c.left() > 1 ? q[1] : 0);
            break;
        }
        roundWait += waitSamples(cmd, q + 1);
        if (cmd == op::kDataBlock) {
            if (q[2] == kPcmBlockType)
                pcmData = c.at() + kBlockHeadSize;
            if (e.fit == Fit::DataPastEnd)
                break;
        } else if (cmd == op::kPcmSeek) {
            pcmPos = pcmData + uint64_t{le32(q + 1)};
        } else {
            walk.ym2612Writes |= isYm2612Write(cmd) && writesYm2612Register(cmd, q[1]);
            walk.undeclaredPsg |= c.undeclaredPsg();
            if ((cmd & 0xF0) == op::kPcmWriteFirst) {
                if (pcmPos >= size)
                    walk.pcmOutside = true;
                ++pcmPos;
            }
        }
        c.next(e);
    }
    return walk;
}

// libgme's own walk, lap by lap, of what it is to play.
Scan walkLaps(const uint8_t* d, size_t size) {
    const VgmWalk w = walkVgmCommands(d, size, dataStart(d), loopStart(d, size));
    Scan s;
    s.cutCommand = w.cutCommand;
    s.pcmOutside = w.pcmOutside;
    s.ym2612Writes = w.ym2612Writes;
    s.loopWithoutTime = w.loopWithoutTime;
    s.undeclaredPsg = w.undeclaredPsg;
    return s;
}

// What libgme would do with a stream it reads right, its clocks already checked.
ZoCheckVerdict judge(const uint8_t* d, size_t size, const Scan& s, ZoCheckVerdict verdict) {
    // A PCM position outside the file is followed anywhere in memory; a loop that waits for
    // nothing never lets libgme return; a second PSG it never set up aborts it.
    if (s.pcmOutside || s.loopWithoutTime || s.undeclaredPsg)
        return ZoCheckVerdict::refuse();
    // Without a YM2612 clock libgme never sets its YM2612 up, yet runs it for a register write,
    // on whatever memory it was given.
    if (s.ym2612Writes && ym2612Clock(d, size) == 0)
        return ZoCheckVerdict::refuse();
    // Zero bytes are commands of one byte that do nothing, so they end a cut command
    // harmlessly. The longest arguments are a data block's six.
    if (s.cutCommand && verdict.action == ZoCheckVerdict::Action::Play)
        return ZoCheckVerdict::padded(d, size, 8);
    return verdict;
}

} // namespace

ZoCheckVerdict checkVgm(const uint8_t* data, size_t size, uint32_t rate) {
    if (size <= kHeaderSize)
        return ZoCheckVerdict::play(); // libgme refuses it
    if (!clocksRunnable(data, size, rate))
        return ZoCheckVerdict::refuse();
    Scan s = scan(data, size);
    if (!s.rewrite)
        return judge(data, size, s.walkLaps ? walkLaps(data, size) : s, ZoCheckVerdict::play());
    ZoCheckVerdict copy;
    if (!normalise(data, size, &copy.copy))
        return ZoCheckVerdict::refuse();
    copy.action = ZoCheckVerdict::Action::PlayCopy;
    // The rewritten stream holds only commands libgme reads right and ends with its end command,
    // so it is never cut.
    const uint8_t* c = copy.copy.data();
    const size_t n = copy.copy.size();
    Scan again = scan(c, n, true);
    if (again.walkLaps)
        again = walkLaps(c, n);
    if (again.rewrite || again.cutCommand)
        return ZoCheckVerdict::refuse();
    return judge(c, n, again, std::move(copy));
}

} // namespace zogme
