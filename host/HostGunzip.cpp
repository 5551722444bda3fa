#include "HostGunzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/ZoGzipMagic.h"

namespace ruxhost {

namespace {

constexpr int kGzipWindowBits = 15 + 16;

// One inflate stream for gzip, ended however its owner is left.
class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&s_, kGzipWindowBits) == Z_OK; }
    ~Inflater() {
        if (ok_)
            inflateEnd(&s_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return s_; }

    // One inflate call with flush; at the end of a member that another follows, the stream is
    // set for that member and the call counts as Z_OK.
    int inflateMembers(int flush) {
        const int rc = inflate(&s_, flush);
        if (rc == Z_STREAM_END && nextIsMember() && inflateReset(&s_) == Z_OK)
            return Z_OK;
        return rc;
    }
    bool nextIsMember() const { return zogme::isGzipMagic(s_.next_in, s_.avail_in); }

private:
    z_stream s_{};
    bool ok_ = false;
};

// Inflates the gzip file at data into *out, growing it up to most bytes; returns zlib's last
// result: Z_STREAM_END for whole members, Z_BUF_ERROR for input that ended early, Z_MEM_ERROR
// when the content passes most.
int inflateWhole(const uint8_t* data, size_t size, size_t most, std::vector<uint8_t>* out) {
    Inflater in;
    if (!in.ok())
        return Z_MEM_ERROR;
    z_stream& s = in.stream();
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    out->assign(std::min<size_t>(std::max<size_t>(size * 4, 64 * 1024), most), 0);
    size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out->size()) {
            if (out->size() >= most) {
                // Full: only the end of the last member may still follow.
                uint8_t probe = 0;
                do {
                    s.next_out = &probe;
                    s.avail_out = 1;
                    rc = in.inflateMembers(Z_SYNC_FLUSH);
                } while (rc == Z_OK && s.avail_out != 0);
                if (s.avail_out == 0)
                    rc = Z_MEM_ERROR;
                break;
            }
            out->resize(std::min(out->size() * 2, most));
        }
        s.next_out = out->data() + produced;
        s.avail_out = static_cast<uInt>(std::min<size_t>(out->size() - produced, UINT32_MAX));
        rc = in.inflateMembers(Z_SYNC_FLUSH);
        produced = static_cast<size_t>(s.next_out - out->data());
        // Z_BUF_ERROR with room left: the input ended early.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && s.avail_out == 0))
            break;
    }
    out->resize(produced);
    return rc;
}

} // namespace

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out;
    if (inflateWhole(file.data(), file.size(), SIZE_MAX, &out) != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return out;
}

std::optional<std::vector<uint8_t>> gunzipUpTo(const uint8_t* data, size_t size, size_t most) {
    std::vector<uint8_t> out;
    const int rc = inflateWhole(data, size, most, &out);
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::nullopt;
    return out;
}

size_t gunzipInto(const uint8_t* data, size_t size, uint8_t* out, size_t room, bool* intact) {
    if (intact != nullptr)
        *intact = false;
    Inflater in;
    if (!in.ok())
        return 0;
    z_stream& s = in.stream();
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(room);
    // In one call, so that zlib keeps no window when the member fits.
    int rc = in.inflateMembers(Z_FINISH);
    while (rc == Z_OK && s.avail_out != 0 && s.avail_in != 0)
        rc = in.inflateMembers(Z_FINISH);
    if (intact != nullptr)
        *intact = rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
    return room - s.avail_out;
}

struct GunzipStream::State {
    Inflater inflater;
    Input input;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    bool ended = false;
    bool memberEnded = false;

    // More input after what zlib has not consumed yet; false when there is none.
    bool refill() {
        z_stream& s = inflater.stream();
        const size_t kept = s.avail_in;
        std::memmove(buffer.data(), s.next_in, kept);
        const size_t got = input(buffer.data() + kept, buffer.size() - kept);
        s.next_in = buffer.data();
        s.avail_in = static_cast<uInt>(kept + got);
        return got != 0;
    }
};

GunzipStream::GunzipStream(Input input) : state_(std::make_unique<State>()) {
    if (!state_->inflater.ok())
        throw std::runtime_error("inflateInit2");
    state_->input = std::move(input);
    state_->inflater.stream().next_in = state_->buffer.data();
}

GunzipStream::~GunzipStream() = default;

size_t GunzipStream::read(uint8_t* out, size_t room) {
    State& st = *state_;
    z_stream& s = st.inflater.stream();
    s.next_out = out;
    s.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT32_MAX));
    while (!st.ended && s.avail_out != 0) {
        if (s.avail_in == 0 && !st.refill()) {
            st.ended = true;
            break;
        }
        if (st.memberEnded) {
            if (s.avail_in < 2)
                st.refill();
            if (!st.inflater.nextIsMember() || inflateReset(&s) != Z_OK) {
                st.ended = true;
                break;
            }
            st.memberEnded = false;
        }
        const int rc = inflate(&s, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END)
            st.memberEnded = true;
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && s.avail_in == 0))
            st.ended = true; // damaged: what came before stays read
    }
    return static_cast<size_t>(s.next_out - out);
}

} // namespace ruxhost
