// The keyboard of an emulated-input connection (EmulatedKeyboard.h) on libei, with the
// desktop's keymap read by xkbcommon: the module `ei`.
#include "platform/ei/EmulatedKeyboard.h"

#include "core/PluginModule.h"

#include <libei.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell {

namespace {

// evdev codes of the modifier keys, for a keymap that does not name them.
constexpr uint32_t kLeftCtrl = 29, kLeftShift = 42, kLeftAlt = 56, kLeftMeta = 125;
constexpr uint32_t kEvdevOffset = 8;  // XKB key codes are evdev's plus 8
// How long a key waits for the modifiers the user holds to come up: as long as the program waits
// for a hotkey's keys.
constexpr int kModifiersWait_ms = 2000;

constexpr xkb_keysym_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9, kSuperL = 0xffeb,
                       kLevel3Shift = 0xfe03;

// Where a keysym lies: its key and what must be held to reach its level.
struct KeyPlace {
    uint32_t evdev = 0;
    bool shift = false;
    bool level3 = false;
};

class EisKeyboard final : public EmulatedKeyboard {
public:
    EisKeyboard(int fd, const EmulatedKeyboardHooks& hooks)
        : hooks_(hooks), xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        ei_ = ei_new_sender(this);
        ei_configure_name(ei_, "Voxtell");
        if (ei_setup_backend_fd(ei_, fd) != 0) {
            log(QStringLiteral("input: the emulated-input connection could not be set up"));
            ended_ = true;
            return;
        }
        loop_ = std::thread([this] { serve(); });
    }

    ~EisKeyboard() override {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        wake();
        if (loop_.joinable()) loop_.join();
        if (device_) {
            if (emulating_) ei_device_stop_emulating(device_);
            ei_device_unref(device_);
        }
        if (seat_) ei_seat_unref(seat_);
        ei_unref(ei_);
        if (keymap_) xkb_keymap_unref(keymap_);
        xkb_context_unref(xkb_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    bool waitUntilReady(int timeout_ms) override {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return ready() || ended_ || interrupted_; }) &&
               ready();
    }

    bool connected() override {
        std::lock_guard lock(m_);
        return !ended_ && !interrupted_;
    }

    void interrupt() override {
        {
            std::lock_guard lock(m_);
            interrupted_ = true;
        }
        cv_.notify_all();
    }

    bool press(quint32 keysym, quint32 modifiers) override {
        std::unique_lock lock(m_);
        if (!ready() || !modifiersUp(lock)) return false;
        std::optional<KeyPlace> place = find(keysym, true);
        if (!place) {
            log(QStringLiteral("input: no key for keysym 0x%1 in the desktop's keymap").arg(keysym, 0, 16));
            return false;
        }
        place->shift = place->shift || (modifiers & EmulatedModifier::shift);
        strike(place->evdev, held(*place, modifiers));
        return true;
    }

    bool canType(QStringView text) override {
        std::lock_guard lock(m_);
        return places(text).has_value();
    }

    bool type(QStringView text) override {
        std::unique_lock lock(m_);
        if (!ready() || !modifiersUp(lock)) return false;
        const auto keys = places(text);
        if (!keys) return false;
        for (const KeyPlace& k : *keys) strike(k.evdev, held(k, 0));
        return true;
    }

private:
    void log(const QString& message) {
        if (hooks_.log) hooks_.log(message);
    }

    void wake() {
        if (wake_[1] >= 0) [[maybe_unused]] const ssize_t n = ::write(wake_[1], "w", 1);
    }

    bool ready() const { return device_ && resumed_ && !ended_ && !interrupted_; }

    // A key sent while the user holds a modifier reaches the window with it (the stop chord's
    // Ctrl+Alt, let go after its last key, makes a V Ctrl+Alt+V): waits until the desktop says
    // none is down, at most `kModifiersWait_ms`. False, with nothing sent, when one stays down.
    bool modifiersUp(std::unique_lock<std::mutex>& lock) {
        if (depressed_ == 0) return true;
        cv_.wait_for(lock, std::chrono::milliseconds(kModifiersWait_ms),
                     [this] { return depressed_ == 0 || !ready(); });
        if (!ready()) return false;
        if (depressed_ == 0) return true;
        log(QStringLiteral("input: the desktop says modifier keys are still down after %1 s; no key goes out")
                .arg(kModifiersWait_ms / 1000.0));
        return false;
    }

    // The connection's thread: reads what the desktop sends.
    void serve() {
        pollfd fds[2] = {{ei_get_fd(ei_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
            {
                std::lock_guard lock(m_);
                if (stopping_) return;
                if (fds[0].revents) {
                    ei_dispatch(ei_);
                    while (ei_event* e = ei_get_event(ei_)) {
                        handle(e);
                        ei_event_unref(e);
                    }
                }
                if (fds[1].revents) {
                    char drain[16];
                    while (::read(wake_[0], drain, sizeof drain) > 0) {}
                }
                if (ended_) {
                    cv_.notify_all();
                    return;
                }
            }
            cv_.notify_all();
        }
    }

    void handle(ei_event* e) {
        switch (ei_event_get_type(e)) {
        case EI_EVENT_DISCONNECT:
            log(QStringLiteral("input: the desktop closed the emulated-input connection"));
            ended_ = true;
            forgetModifiers();
            // One that never let keys through is not made again at once: the desktop may close
            // every new one.
            if (stood_ && hooks_.lost) hooks_.lost(hooks_.context);
            break;
        case EI_EVENT_SEAT_ADDED:
            if (!seat_ && ei_seat_has_capability(ei_event_get_seat(e), EI_DEVICE_CAP_KEYBOARD)) {
                seat_ = ei_seat_ref(ei_event_get_seat(e));
                ei_seat_bind_capabilities(seat_, EI_DEVICE_CAP_KEYBOARD, nullptr);
            }
            break;
        case EI_EVENT_SEAT_REMOVED:
            if (ei_event_get_seat(e) == seat_) seat_ = ei_seat_unref(seat_);
            break;
        case EI_EVENT_DEVICE_ADDED: {
            ei_device* d = ei_event_get_device(e);
            if (device_ || !ei_device_has_capability(d, EI_DEVICE_CAP_KEYBOARD)) break;
            device_ = ei_device_ref(d);
            readKeymap(ei_device_keyboard_get_keymap(d));
            break;
        }
        case EI_EVENT_DEVICE_REMOVED:
            if (ei_event_get_device(e) == device_) {
                device_ = ei_device_unref(device_);
                resumed_ = emulating_ = false;
                forgetModifiers();
            }
            break;
        case EI_EVENT_DEVICE_RESUMED:
            if (ei_event_get_device(e) == device_) resumed_ = stood_ = true;
            break;
        case EI_EVENT_DEVICE_PAUSED:
            if (ei_event_get_device(e) == device_) {
                resumed_ = emulating_ = false;
                forgetModifiers();
            }
            break;
        case EI_EVENT_KEYBOARD_MODIFIERS:
            if (ei_event_get_device(e) == device_) {
                group_ = ei_event_keyboard_get_xkb_group(e);
                depressed_ = ei_event_keyboard_get_xkb_mods_depressed(e);
                tellModifiers(int(modifierBits()));
            }
            break;
        default: break;
        }
    }

    // The modifiers the desktop says are down, as `EmulatedModifier` bits.
    quint32 modifierBits() const {
        if (!keymap_) return 0;
        const std::pair<const char*, quint32> bits[] = {{XKB_MOD_NAME_CTRL, EmulatedModifier::control},
                                                        {XKB_MOD_NAME_SHIFT, EmulatedModifier::shift},
                                                        {XKB_MOD_NAME_ALT, EmulatedModifier::alt},
                                                        {XKB_MOD_NAME_LOGO, EmulatedModifier::super}};
        quint32 held = 0;
        for (const auto& [name, bit] : bits) {
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
            if (index != XKB_MOD_INVALID && (depressed_ & (1u << index))) held |= bit;
        }
        return held;
    }

    // Paused or gone, the keyboard hears no changes: a key after a resume would wait for keys
    // that came up meanwhile, which the desktop (telling changes only) may never tell.
    void forgetModifiers() {
        depressed_ = 0;
        tellModifiers(-1);
    }

    void tellModifiers(int held) {
        if (held == told_) return;
        told_ = held;
        if (hooks_.modifiers) hooks_.modifiers(hooks_.context, held);
    }

    // The desktop's keymap; without one, the default layout of xkeyboard-config.
    void readKeymap(ei_keymap* map) {
        if (keymap_) keymap_ = (xkb_keymap_unref(keymap_), nullptr);
        if (map && ei_keymap_get_type(map) == EI_KEYMAP_TYPE_XKB) {
            const size_t size = ei_keymap_get_size(map);
            void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(map), 0);
            if (bytes != MAP_FAILED) {
                const auto* chars = static_cast<const char*>(bytes);
                const std::string text(chars, ::strnlen(chars, size));
                ::munmap(bytes, size);
                keymap_ = xkb_keymap_new_from_string(xkb_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS);
            }
        }
        if (!keymap_) {
            log(QStringLiteral("input: the desktop gave no keymap; the default layout is assumed"));
            keymap_ = xkb_keymap_new_from_names(xkb_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
    }

    // The key of `keysym`, in the active layout first; with `anyLayout`, a key of another
    // layout at its first level.
    std::optional<KeyPlace> find(xkb_keysym_t keysym, bool anyLayout) const {
        if (!keymap_) return std::nullopt;
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
        const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap_, "Mod5");
        const xkb_mod_index_t levelThree = xkb_keymap_mod_get_index(keymap_, "LevelThree");
        const bool hasLevel3Key = modifierKeyOf(kLevel3Shift).has_value();
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
        const auto search = [&](xkb_layout_index_t layout, bool firstLevelOnly) -> std::optional<KeyPlace> {
            for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_); ++kc) {
                if (kc < kEvdevOffset) continue;
                const xkb_layout_index_t here = std::min(layout, xkb_keymap_num_layouts_for_key(keymap_, kc) - 1);
                const xkb_level_index_t levels =
                    firstLevelOnly ? 1 : xkb_keymap_num_levels_for_key(keymap_, kc, here);
                for (xkb_level_index_t level = 0; level < levels; ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, here, level, &syms);
                    if (n != 1 || syms[0] != keysym) continue;
                    xkb_mod_mask_t masks[8];
                    const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, kc, here, level, masks, 8);
                    for (size_t m = 0; m < count; ++m) {
                        KeyPlace p{kc - kEvdevOffset, false, false};
                        xkb_mod_mask_t rest = masks[m];
                        if (shift != XKB_MOD_INVALID && (rest & (1u << shift))) p.shift = true, rest &= ~(1u << shift);
                        for (xkb_mod_index_t l3 : {mod5, levelThree})
                            if (l3 != XKB_MOD_INVALID && (rest & (1u << l3))) p.level3 = true, rest &= ~(1u << l3);
                        if (rest == 0 && (!p.level3 || hasLevel3Key)) return p;
                    }
                }
            }
            return std::nullopt;
        };
        if (auto p = search(group_ < layouts ? group_ : 0, false)) return p;
        if (!anyLayout) return std::nullopt;
        for (xkb_layout_index_t l = 0; l < layouts; ++l)
            if (auto p = search(l, true)) return p;
        return std::nullopt;
    }

    std::optional<uint32_t> modifierKeyOf(xkb_keysym_t keysym) const {
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_); ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (kc >= kEvdevOffset && xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, 0, &syms) == 1 &&
                syms[0] == keysym)
                return kc - kEvdevOffset;
        }
        return std::nullopt;
    }
    uint32_t modifierKey(xkb_keysym_t keysym, uint32_t fallback) const {
        return keymap_ ? modifierKeyOf(keysym).value_or(fallback) : fallback;
    }

    // Every character's key, or none when one has no key in the active layout.
    std::optional<std::vector<KeyPlace>> places(QStringView text) const {
        std::vector<KeyPlace> keys;
        for (const char32_t c : text.toUcs4()) {
            xkb_keysym_t sym = c == U'\n' ? 0xff0d : c == U'\t' ? 0xff09 : xkb_utf32_to_keysym(c);
            const auto p = sym == XKB_KEY_NoSymbol ? std::nullopt : find(sym, false);
            if (!p) return std::nullopt;
            keys.push_back(*p);
        }
        return keys;
    }

    // The modifier keys to hold for a key: those asked for and those of its level.
    std::vector<uint32_t> held(const KeyPlace& place, quint32 modifiers) const {
        std::vector<uint32_t> keys;
        if (modifiers & EmulatedModifier::control) keys.push_back(modifierKey(kControlL, kLeftCtrl));
        if (place.shift) keys.push_back(modifierKey(kShiftL, kLeftShift));
        if (modifiers & EmulatedModifier::alt) keys.push_back(modifierKey(kAltL, kLeftAlt));
        if (modifiers & EmulatedModifier::super) keys.push_back(modifierKey(kSuperL, kLeftMeta));
        if (place.level3) keys.push_back(modifierKey(kLevel3Shift, 0));
        return keys;
    }

    void key(uint32_t evdev, bool down) {
        if (hooks_.posted) hooks_.posted(hooks_.context, evdev, down);
        ei_device_keyboard_key(device_, evdev, down);
        ei_device_frame(device_, ei_now(ei_));
    }

    // The modifiers down, the key down and up, the modifiers up in reverse.
    void strike(uint32_t evdev, const std::vector<uint32_t>& held) {
        if (!emulating_) {
            ei_device_start_emulating(device_, ++sequence_);
            emulating_ = true;
        }
        for (uint32_t m : held)
            if (m) key(m, true);
        key(evdev, true);
        key(evdev, false);
        for (auto m = held.rbegin(); m != held.rend(); ++m)
            if (*m) key(*m, false);
    }

    EmulatedKeyboardHooks hooks_;
    xkb_context* xkb_;
    ei* ei_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread loop_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool ended_ = false;
    bool interrupted_ = false;
    ei_seat* seat_ = nullptr;
    ei_device* device_ = nullptr;
    bool resumed_ = false;
    bool stood_ = false;  // the desktop let the keyboard's keys through once
    bool emulating_ = false;
    uint32_t sequence_ = 0;
    xkb_keymap* keymap_ = nullptr;
    xkb_layout_index_t group_ = 0;
    // The modifiers the desktop says are down: the user's, and ours as a chord goes out.
    xkb_mod_mask_t depressed_ = 0;
    int told_ = -1;  // what the program was last told of them
};

}  // namespace

}  // namespace voxtell

extern "C" Q_DECL_EXPORT voxtell::EmulatedKeyboard* voxtell_emulated_keyboard(
    int fd, const voxtell::EmulatedKeyboardHooks& hooks) {
    return new voxtell::EisKeyboard(fd, hooks);
}

static_assert(std::is_same_v<decltype(&voxtell_emulated_keyboard), voxtell::EmulatedKeyboardEntry>);
