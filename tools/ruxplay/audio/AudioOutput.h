// The sound device, through SDL: 16-bit stereo queued from the program's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ruxplay {

class AudioOutput {
public:
    AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    ~AudioOutput();

    // False with error set when there is no device to play on. An open device is closed
    // first, so that the next songs can play at another rate.
    bool open(uint32_t rate, std::string* error);
    bool isOpen() const { return device_ != 0; }
    bool queue(const int16_t* samples, size_t frames, std::string* error);
    // Frames handed over but not yet played.
    size_t pendingFrames() const;
    void start();
    // A paused device keeps what is queued and plays silence.
    void pause(bool paused);
    // Drops what has not been played yet.
    void clear();
    // Pauses and drops what has not been played yet.
    void stop();

private:
    uint32_t device_ = 0;
    bool initialised_ = false;
};

} // namespace ruxplay
