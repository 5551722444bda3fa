#include "audio/AudioOutput.h"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "audio/Libraries.h"
#include "isolation/DecoderProcess.h"

namespace ruxplay {

using loaded::loadSdl;
using loaded::sdl;

namespace {

// Sound libraries under SDL (ALSA above all) print their own complaints on stderr while SDL
// looks for a device; the program reports the outcome itself, in one line.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// The open device, for the fork hook: decoder processes are forked while it plays.
std::atomic<uint32_t> gDevice{0};

void holdDevice(bool before) {
    const uint32_t device = gDevice.load();
    if (device == 0)
        return;
    if (before)
        sdl.LockAudioDevice(device);
    else
        sdl.UnlockAudioDevice(device);
}

void closeDevice(uint32_t& device) {
    if (device == 0)
        return;
    setForkHook(nullptr);
    gDevice.store(0);
    sdl.CloseAudioDevice(device);
    device = 0;
}

} // namespace

AudioOutput::~AudioOutput() {
    closeDevice(device_);
    if (initialised_)
        sdl.QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOutput::open(uint32_t rate, std::string* error) {
    if (!loadSdl(error))
        return false;
    // Ctrl-C is the program's to handle, not SDL's.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const QuietStderr quiet;
    closeDevice(device_);
    if (!initialised_) {
        if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = sdl.GetError();
            return false;
        }
        initialised_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 2048;
    SDL_AudioSpec have{};
    // SDL converts to whatever the device takes.
    device_ = sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        *error = sdl.GetError();
        return false;
    }
    gDevice.store(device_);
    setForkHook(holdDevice);
    return true;
}

bool AudioOutput::queue(const int16_t* samples, size_t frames, std::string* error) {
    if (device_ == 0) {
        *error = "no sound device is open";
        return false;
    }
    if (sdl.QueueAudio(device_, samples, static_cast<Uint32>(frames * 4)) != 0) {
        *error = sdl.GetError();
        return false;
    }
    return true;
}

size_t AudioOutput::pendingFrames() const {
    return device_ != 0 ? sdl.GetQueuedAudioSize(device_) / 4 : 0;
}

void AudioOutput::start() {
    pause(false);
}

void AudioOutput::pause(bool paused) {
    if (device_ != 0)
        sdl.PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOutput::clear() {
    if (device_ != 0)
        sdl.ClearQueuedAudio(device_);
}

void AudioOutput::stop() {
    pause(true);
    clear();
}

} // namespace ruxplay
