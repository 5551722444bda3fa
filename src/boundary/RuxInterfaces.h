// The interfaces exchanged between the host and the plug-in: pure operation tables in a fixed
// slot order. The comment before each operation gives its slot. Slots the plug-in never calls
// are declared as placeholders so that every later slot keeps its index. The interfaces have
// no destructor slot; objects are destroyed only through Release.
#pragma once

#include "boundary/RuxRecords.h"
#include "boundary/RuxTypes.h"

namespace rux {

class IRuxFile;
class IRuxDecoder;
class IRuxConfig;
class IRuxConfigRegistrar;
class IRuxTagSink;

class IUnknown {
public:
    // 0: on success stores the object with one new reference and returns kOk; an unknown
    // identifier stores null and returns kNoInterface; a null out-pointer gives kInvalidArg.
    virtual Result RUX_CALL QueryInterface(const Guid* iid, void** out) = 0;
    // 1, 2: the new count. The Release that reaches 0 destroys the object.
    virtual uint32_t RUX_CALL AddRef() = 0;
    virtual uint32_t RUX_CALL Release() = 0;

protected:
    ~IUnknown() = default;
};

// What ApplyConfig answers: which refresh the host owes the change.
constexpr uint32_t kRefreshNone = 0;       // none
constexpr uint32_t kRefreshGeneral = 2;    // files opened from now on play with it
constexpr uint32_t kRefreshExtensions = 3; // the module information (extensions, priority)

// Implemented by the plug-in's module, handed to the host by rux_CreateInstance.
class IRuxDecoderModule : public IUnknown {
public:
    // 3: the module record, valid until the next call or the module's destruction.
    virtual void RUX_CALL GetModuleInfo(RuxModuleInfo** out) = 0;
    // 4: number of songs, 0 on failure. request may be null (only its sampleRate is read);
    // reserved is not used. On success *out receives a decoder with one reference for the
    // caller; on failure it is set to null.
    virtual uint32_t RUX_CALL Open(const RuxMediaInfo* request, IRuxFile* file, void* reserved,
                                   IRuxDecoder** out) = 0;
    // 5: registers every settings section and key; always 1.
    virtual uint32_t RUX_CALL EnumConfig(IRuxConfigRegistrar* registrar) = 0;
    // 6: stores value under section/key and answers the refresh code (kRefreshExtensions,
    // kRefreshGeneral or kRefreshNone). intValue and floatValue are not read.
    virtual uint32_t RUX_CALL ApplyConfig(const WideChar* section, const WideChar* key,
                                          int64_t intValue, double floatValue,
                                          const WideChar* value) = 0;

protected:
    ~IRuxDecoderModule() = default;
};

// Implemented by the plug-in's decoder.
class IRuxDecoder : public IUnknown {
public:
    // 3: song from 1; returns the song number, 0 on failure (then *info is left untouched).
    // With info null only the tags are reported and the song is not started. sink may be
    // null. option is not used.
    virtual uint32_t RUX_CALL Select(uint32_t song, RuxMediaInfo** info, IRuxTagSink* sink,
                                     uint32_t option) = 0;
    // 4: writes frames of interleaved 16-bit stereo; returns the frames written, 0 at the end.
    virtual uint32_t RUX_CALL Render(void* buffer, uint32_t frames) = 0;
    // 5: the frame position reached. option is not used.
    virtual int64_t RUX_CALL Seek(uint64_t frame, uint32_t option) = 0;
    // 6: always 0.
    virtual HostInt RUX_CALL Reserved(void* arg) = 0;

protected:
    ~IRuxDecoder() = default;
};

// A file: implemented by the host, and by the plug-in's gzip view.
class IRuxFile : public IUnknown {
public:
    // 3: bytes copied, fewer than asked only at the end.
    virtual uint32_t RUX_CALL Read(void* buffer, uint32_t size) = 0;
    // 4: origin 0 from the start, 1 from the current position, 2 from the end.
    virtual uint64_t RUX_CALL Seek(int64_t offset, uint32_t origin) = 0;
    // 5
    virtual uint64_t RUX_CALL GetSize() = 0;
    // 6
    virtual HostInt RUX_CALL Reserved6(uintptr_t* out) = 0;
    // 7
    virtual HostInt RUX_CALL GetName(WideChar* buffer, uint32_t size) = 0;
    // 8, 9
    virtual HostInt RUX_CALL Reserved8(uintptr_t* out) = 0;
    virtual HostInt RUX_CALL Reserved9(uintptr_t* out) = 0;
    // 10: non-zero when the whole content is available as one block; the block stays the
    // file's.
    virtual uint32_t RUX_CALL GetBuffer(const uint8_t** data, uint64_t* size) = 0;
    // 11
    virtual HostInt RUX_CALL Reserved11() = 0;

protected:
    ~IRuxFile() = default;
};

// A settings store kept by the host per module identifier. Every operation takes the section
// and key names first.
class IRuxConfig : public IUnknown {
public:
    // 3, 4: GetInt returns def when the key holds no value.
    virtual void RUX_CALL SetInt(const WideChar* section, const WideChar* key, int64_t value) = 0;
    virtual int64_t RUX_CALL GetInt(const WideChar* section, const WideChar* key, int64_t def) = 0;
    // 5, 6
    virtual void RUX_CALL SetFloat(const WideChar* section, const WideChar* key, double value) = 0;
    virtual double RUX_CALL GetFloat(const WideChar* section, const WideChar* key, double def) = 0;
    // 7, 8: GetStr takes its buffer size in bytes and returns the bytes the whole value needs,
    // terminator included.
    virtual void RUX_CALL SetStr(const WideChar* section, const WideChar* key,
                                 const WideChar* value) = 0;
    virtual HostInt RUX_CALL GetStr(const WideChar* section, const WideChar* key, WideChar* buffer,
                                    uint32_t bytes, const WideChar* def) = 0;
    // 9, 10: never called by the plug-in.
    virtual void RUX_CALL SetBin(const WideChar* section, const WideChar* key, const void* data,
                                 uint32_t size) = 0;
    virtual HostInt RUX_CALL GetBin(const WideChar* section, const WideChar* key, void* buffer,
                                    uint32_t size) = 0;

protected:
    ~IRuxConfig() = default;
};

// Host: yields the store of a module.
class IRuxConfigFactory : public IUnknown {
public:
    // 3: stores a store with one reference in *out, or leaves it null. The plug-in passes
    // null for arg, reserved1 and reserved2 and does not look at the result.
    virtual Result RUX_CALL CreateConfig(const Guid* iid, const Guid* moduleId, int32_t* arg,
                                         void* reserved1, void* reserved2, IRuxConfig** out) = 0;

protected:
    ~IRuxConfigFactory() = default;
};

// Host: takes the settings rows, which stay valid for the life of the process.
class IRuxConfigRegistrar : public IUnknown {
public:
    virtual HostInt RUX_CALL AddSection(const RuxConfigSection* section) = 0; // 3
    virtual HostInt RUX_CALL AddKey(const RuxConfigKey* key) = 0;             // 4

protected:
    ~IRuxConfigRegistrar() = default;
};

// Host: receives a song's tags, one BeginTags and then any number of SetTagValue.
class IRuxTagSink : public IUnknown {
public:
    // 3: the plug-in passes zeros.
    virtual HostInt RUX_CALL BeginTags(uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d) = 0;
    // 4 to 9: never called by the plug-in.
    virtual HostInt RUX_CALL Reserved4() = 0;
    virtual HostInt RUX_CALL Reserved5() = 0;
    virtual HostInt RUX_CALL Reserved6() = 0;
    virtual HostInt RUX_CALL Reserved7() = 0;
    virtual HostInt RUX_CALL Reserved8() = 0;
    virtual HostInt RUX_CALL Reserved9() = 0;
    // 10: value is a NUL-terminated narrow string, exactly as libgme reports it; the plug-in
    // passes -1 for both integers.
    virtual HostInt RUX_CALL SetTagValue(const WideChar* name, int32_t a, const char* value,
                                         int32_t b) = 0;

protected:
    ~IRuxTagSink() = default;
};

} // namespace rux

// The single export. Stores null in *out first; for kIID_IRuxDecoderModule stores the module
// with one reference for the caller and returns kOk, otherwise returns kNoInterface. host may
// offer an IRuxConfigFactory.
extern "C" RUX_EXPORT rux::Result RUX_CALL rux_CreateInstance(const rux::Guid* iid, void** out,
                                                              rux::IUnknown* host);
