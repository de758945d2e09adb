#pragma once

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win/com_ref.h"

namespace wrenholm {

// A WebView2 callback object (a completion or an event handler: one interface with one Invoke) made
// from a function, so that a handler is written where it is registered.
template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <class Interface, class... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    ComHandler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    ~ComHandler() = default;

    IID iid_;
    Function function_;
    std::atomic<ULONG> references_{1};
};

// A new handler object for the interface named by `iid`; the reference returned is the only one.
template <class Interface, class Function>
ComRef<Interface> make_com_handler(const IID& iid, Function function) {
    return ComRef<Interface>::adopt(new ComHandler<Interface>(iid, std::move(function)));
}

}  // namespace wrenholm
