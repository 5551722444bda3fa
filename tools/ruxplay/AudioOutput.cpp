#include "AudioOutput.h"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

namespace ruxplay {

namespace {

// Sound libraries under SDL (ALSA above all) print their own complaints on stderr while SDL
// looks for a device; the program reports the outcome itself, in one line.
class QuietStderr {
public:
    // Descriptor 2 is shared by the whole process, so messages from other threads are lost as well
    // while this object lives. If either descriptor cannot be had, stderr stays as it is.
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
    // The real stderr, or -1 when dup failed and there is nothing to restore.
    int saved_;
};

} // namespace

AudioOutput::~AudioOutput() {
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    if (initialised_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOutput::open(uint32_t rate, std::string* error) {
    // Ctrl-C is the program's to handle, not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 2048;
    SDL_AudioSpec have{};
    // SDL converts to whatever the device takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        *error = SDL_GetError();
        return false;
    }
    return true;
}

bool AudioOutput::queue(const int16_t* samples, size_t frames, std::string* error) {
    if (SDL_QueueAudio(device_, samples, static_cast<Uint32>(frames * 4)) != 0) {
        *error = SDL_GetError();
        return false;
    }
    return true;
}

size_t AudioOutput::pendingFrames() const {
    return device_ != 0 ? SDL_GetQueuedAudioSize(device_) / 4 : 0;
}

void AudioOutput::start() {
    SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::stop() {
    if (device_ != 0) {
        SDL_PauseAudioDevice(device_, 1);
        SDL_ClearQueuedAudio(device_);
    }
}

} // namespace ruxplay
