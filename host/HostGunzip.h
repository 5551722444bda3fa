// zlib's inflate for everything outside the plug-in (the host program, tests, benchmarks, fuzz
// triage): gzip read back as gzip -d and the plug-in read it, one member after another, their
// contents joined, up to whatever follows the last one that is no gzip member. A damaged member
// ends the content where the damage is. The plug-in keeps its own stream (src/gzfile/ZoZStream),
// which cannot throw; here a failed allocation throws, and the stream is ended all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ruxhost {

// A gzip file, decompressed; throws std::runtime_error unless every member is whole and sound.
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& file);
// The gzip file at data, inflated: input that ends early gives what it holds; nullopt when
// zlib finds the data damaged or the content passes `most` bytes.
std::optional<std::vector<uint8_t>> gunzipUpTo(const uint8_t* data, size_t size, size_t most);
// As much of the gzip file at data as inflates into room bytes at out; returns the bytes
// written. Input that ends early gives what it holds; input zlib finds damaged gives what
// came before the damage and sets *intact false (true otherwise).
size_t gunzipInto(const uint8_t* data, size_t size, uint8_t* out, size_t room,
                  bool* intact = nullptr);

// A gzip file read forward in bounded steps, members joined as above, from the bytes input
// supplies (input answers fewer than asked only at their end).
class GunzipStream {
public:
    using Input = std::function<size_t(uint8_t* out, size_t size)>;
    explicit GunzipStream(Input input);
    ~GunzipStream();
    GunzipStream(const GunzipStream&) = delete;
    GunzipStream& operator=(const GunzipStream&) = delete;

    // Up to room bytes of the content; fewer only at its end or where it is damaged.
    size_t read(uint8_t* out, size_t room);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ruxhost
