// The functions the program calls in the libraries it opens with dlopen (SharedLibrary.h),
// each library's named once: the table's member and the symbol it is looked up by.
#pragma once

#include <FLAC/metadata.h>
#include <SDL.h>
#include <ebur128.h>
#include <sndfile.h>

#include <string>

namespace ruxplay::loaded {

// X(member, symbol) for each function.
#define RUXPLAY_SNDFILE_CALLS(X)                                                                   \
    X(open_fd, sf_open_fd)                                                                         \
    X(open_virtual, sf_open_virtual)                                                               \
    X(strerror, sf_strerror)                                                                       \
    X(error_number, sf_error_number)                                                               \
    X(set_string, sf_set_string)                                                                   \
    X(writef_short, sf_writef_short)                                                               \
    X(close, sf_close)

// An entry is also a demand: the load succeeds only when every function named here is found, so a
// new one shuts out a library build that lacks it. Both ways of writing through callbacks are
// needed because libFLAC accepts only the one chain_check_if_tempfile_needed calls for: in place
// when the new blocks fit the space of the old ones and their padding, through a second file when
// they outgrow it.
#define RUXPLAY_FLAC_CALLS(X)                                                                      \
    X(chain_new, FLAC__metadata_chain_new)                                                         \
    X(chain_delete, FLAC__metadata_chain_delete)                                                   \
    X(chain_read, FLAC__metadata_chain_read)                                                       \
    X(chain_write, FLAC__metadata_chain_write)                                                     \
    X(chain_read_with_callbacks, FLAC__metadata_chain_read_with_callbacks)                         \
    X(chain_check_if_tempfile_needed, FLAC__metadata_chain_check_if_tempfile_needed)               \
    X(chain_write_with_callbacks, FLAC__metadata_chain_write_with_callbacks)                       \
    X(chain_write_with_callbacks_and_tempfile,                                                     \
      FLAC__metadata_chain_write_with_callbacks_and_tempfile)                                      \
    X(chain_sort_padding, FLAC__metadata_chain_sort_padding)                                       \
    X(iterator_new, FLAC__metadata_iterator_new)                                                   \
    X(iterator_delete, FLAC__metadata_iterator_delete)                                             \
    X(iterator_init, FLAC__metadata_iterator_init)                                                 \
    X(iterator_next, FLAC__metadata_iterator_next)                                                 \
    X(iterator_get_block_type, FLAC__metadata_iterator_get_block_type)                             \
    X(iterator_get_block, FLAC__metadata_iterator_get_block)                                       \
    X(iterator_insert_block_after, FLAC__metadata_iterator_insert_block_after)                     \
    X(object_new, FLAC__metadata_object_new)                                                       \
    X(object_delete, FLAC__metadata_object_delete)                                                 \
    X(object_vorbiscomment_entry_from_name_value_pair,                                             \
      FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair)                              \
    X(object_vorbiscomment_append_comment, FLAC__metadata_object_vorbiscomment_append_comment)

// LockAudioDevice and UnlockAudioDevice are here for the fork hook in AudioOutput.cpp, which holds
// the open device while a decoder process is forked. QueueAudio and GetQueuedAudioSize count
// bytes, not frames: a frame of 16-bit stereo is 2 * 2 = 4 bytes, so 2048 queued frames are
// reported as 8192.
#define RUXPLAY_SDL_CALLS(X)                                                                       \
    X(SetHint, SDL_SetHint)                                                                        \
    X(InitSubSystem, SDL_InitSubSystem)                                                            \
    X(QuitSubSystem, SDL_QuitSubSystem)                                                            \
    X(GetError, SDL_GetError)                                                                      \
    X(OpenAudioDevice, SDL_OpenAudioDevice)                                                        \
    X(CloseAudioDevice, SDL_CloseAudioDevice)                                                      \
    X(QueueAudio, SDL_QueueAudio)                                                                  \
    X(GetQueuedAudioSize, SDL_GetQueuedAudioSize)                                                  \
    X(ClearQueuedAudio, SDL_ClearQueuedAudio)                                                      \
    X(PauseAudioDevice, SDL_PauseAudioDevice)                                                      \
    X(LockAudioDevice, SDL_LockAudioDevice)                                                        \
    X(UnlockAudioDevice, SDL_UnlockAudioDevice)

// The mode given to init fixes what may be asked later: both loudness_global calls need a state
// made with EBUR128_MODE_I, and true_peak one made with EBUR128_MODE_TRUE_PEAK; otherwise they
// return an error code. destroy takes the address of the state's pointer and sets it to null.
#define RUXPLAY_EBUR128_CALLS(X)                                                                   \
    X(init, ebur128_init)                                                                          \
    X(destroy, ebur128_destroy)                                                                    \
    X(add_frames_short, ebur128_add_frames_short)                                                  \
    X(loudness_global, ebur128_loudness_global)                                                    \
    X(loudness_global_multiple, ebur128_loudness_global_multiple)                                  \
    X(true_peak, ebur128_true_peak)

// Turns a list entry into a function pointer of exactly the type the library's own header
// declares, so a call through the table is type-checked like a direct one. decltype does not
// evaluate its operand, so naming the symbol here creates no link-time need for the library.
// X(close, sf_close) becomes decltype(&sf_close) close;
#define RUXPLAY_CALL_MEMBER(member, symbol) decltype(&symbol) member;

// The struct and its loader expand the same list, so a member cannot be declared without also
// being looked up.
struct SndfileCalls {
    RUXPLAY_SNDFILE_CALLS(RUXPLAY_CALL_MEMBER)
};
struct FlacCalls {
    RUXPLAY_FLAC_CALLS(RUXPLAY_CALL_MEMBER)
};
struct SdlCalls {
    RUXPLAY_SDL_CALLS(RUXPLAY_CALL_MEMBER)
};
struct Ebur128Calls {
    RUXPLAY_EBUR128_CALLS(RUXPLAY_CALL_MEMBER)
};

#undef RUXPLAY_CALL_MEMBER

// Each filled by the first successful load; nothing calls a library before its load has
// succeeded. A load is tried once: true when every function was found, now and later;
// otherwise false with error set.
extern SndfileCalls sndfile;
bool loadSndfile(std::string* error);
extern FlacCalls flac;
// Fills flac alone, so a missing FLAC library leaves the other tables usable.
bool loadFlac(std::string* error);
extern SdlCalls sdl;
// AudioOutput::open calls this each time it opens a device, so it has to bear being repeated.
bool loadSdl(std::string* error);
extern Ebur128Calls ebur;
// The LoudnessMeter constructor goes through this before its first call in ebur.
bool loadEbur128(std::string* error);

} // namespace ruxplay::loaded
