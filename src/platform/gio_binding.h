#pragma once

#include <array>
#include <cstddef>
#include <dlfcn.h>
#include <optional>
#include <tuple>
#include <utility>

namespace ondrevo {

// GIO's functions, bound when a feature first needs them rather than linked: GIO and the
// libraries it brings (GObject, libmount, libselinux…) would otherwise be loaded and kept by
// every run, a megabyte and a half of resident memory, for features most runs never use.
// Loaded with RTLD_NODELETE, since GIO registers types and starts threads of its own and so
// can never be unloaded; the reference taken here is dropped at once and the functions stay
// valid for the life of the process. GLib itself, which the toolkit loads anyway, is linked.
//
// bindGio<decltype(g_a), decltype(g_b)>({"g_a", "g_b"}) gives the functions in that order,
// or nothing when GIO or any of them is missing.
// The symbols found, as the functions they are.
template <typename... Functions, std::size_t... I>
std::tuple<Functions*...> gioFunctions(const std::array<void*, sizeof...(Functions)>& found,
                                       std::index_sequence<I...>)
{
    return std::tuple<Functions*...>(reinterpret_cast<Functions*>(found[I])...);
}

template <typename... Functions>
std::optional<std::tuple<Functions*...>>
bindGio(const std::array<const char*, sizeof...(Functions)>& names)
{
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        return std::nullopt;
    }
    std::array<void*, sizeof...(Functions)> found{};
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        found[i] = ::dlsym(library, names[i]);
        complete = complete && found[i] != nullptr;
    }
    ::dlclose(library);
    if (!complete) {
        return std::nullopt;
    }
    return gioFunctions<Functions...>(found, std::index_sequence_for<Functions...>{});
}

} // namespace ondrevo
