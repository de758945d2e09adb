/*
 * Wraps a ByteSource as a read-only COM IStream that WebView2 pulls a response body from.
 * make_webview2_source_stream hands out the single reference the object starts with. Read drains
 * the source under a mutex and keeps the position, the end and any failure, which stays failed.
 * Seek only confirms the current position, and Stat reports the size given at creation. Writing,
 * resizing, locking and cloning are refused.
 */
#include "platform/win/webview2_source_stream.h"

#include <atomic>
#include <mutex>
#include <span>
#include <utility>

namespace wrenholm {
namespace {

// IAgileObject lets any apartment call the stream directly. IUnknown and ISequentialStream are
// served through the IStream base.
class SourceStream final : public IStream, public IAgileObject {
public:
    SourceStream(std::shared_ptr<ByteSource> source, std::optional<std::uint64_t> size)
        : source_(std::move(source)), size_(size) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
            *object = static_cast<IStream*>(this);
        } else if (IsEqualIID(iid, IID_IAgileObject)) {
            *object = static_cast<IAgileObject*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The last Release deletes the object; the destructor is private, so this is the only way it
    // ends.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Fills the buffer unless the source ends first, so that a short read means the end.
    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG wanted, ULONG* read) override {
        // The count is zeroed first, so a caller sees 0 on every early return.
        if (read != nullptr) *read = 0;
        if (into == nullptr && wanted > 0) return STG_E_INVALIDPOINTER;
        const std::lock_guard lock(mutex_);
        if (failed_) return STG_E_READFAULT;
        const std::span<char> buffer(static_cast<char*>(into), wanted);
        ULONG got = 0;
        // A source may return fewer bytes than asked, so the loop reads again until the buffer is
        // full or a read of 0 marks the end. Example: wanted 100, then reads of 60 and 0, gives
        // got 60 with ended_ set.
        while (got < wanted && !ended_) {
            const Result<std::size_t> count = source_->read(buffer.subspan(got));
            if (!count) {
                // A failure sticks: the bytes already copied are counted and reported, and every
                // later Read fails at once.
                failed_ = true;
                position_ += got;
                if (read != nullptr) *read = got;
                return STG_E_READFAULT;
            }
            if (*count == 0) {
                ended_ = true;
            } else {
                got += static_cast<ULONG>(*count);
            }
        }
        position_ += got;
        if (read != nullptr) *read = got;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        const std::lock_guard lock(mutex_);
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
        case STREAM_SEEK_END:
            // Without a known size there is no end to measure from.
            if (!size_) return STG_E_INVALIDFUNCTION;
            base = static_cast<std::int64_t>(*size_);
            break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // Seek cannot move the stream: it succeeds only when the target is the current position,
        // such as STREAM_SEEK_CUR with 0, or STREAM_SEEK_SET with the count of bytes read so far.
        if (base + move.QuadPart != static_cast<std::int64_t>(position_)) return STG_E_INVALIDFUNCTION;
        if (now != nullptr) now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        // An unknown size is reported as 0.
        stat->cbSize.QuadPart = size_.value_or(0);
        stat->grfMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override {
        if (copy != nullptr) *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    ~SourceStream() = default;

    std::shared_ptr<ByteSource> source_;
    std::optional<std::uint64_t> size_;
    // Starts at 1, for the reference that make_webview2_source_stream adopts.
    std::atomic<ULONG> references_{1};
    // Agile: any thread may call, so the source is read by one at a time.
    std::mutex mutex_;
    std::uint64_t position_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

ComRef<IStream> make_webview2_source_stream(std::shared_ptr<ByteSource> source, std::optional<std::uint64_t> size) {
    return ComRef<IStream>::adopt(new SourceStream(std::move(source), size));
}

}  // namespace wrenholm
