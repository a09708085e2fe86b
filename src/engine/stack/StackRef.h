#pragma once

// Private to the stack adapter: liblinphone objects held by an owning pointer that unrefs them.

#include <linphone/api/c-address.h>
#include <linphone/api/c-audio-device.h>
#include <linphone/api/c-auth-info.h>
#include <linphone/api/c-chat-message-cbs.h>
#include <linphone/api/c-chat-message.h>
#include <linphone/api/c-chat-room-params.h>
#include <linphone/api/c-content.h>
#include <linphone/core.h>
#include <linphone/event.h>
#include <linphone/factory.h>
#include <linphone/friend.h>
#include <linphone/friendlist.h>
#include <linphone/info_message.h>
#include <linphone/linphonecore.h>
#include <linphone/logging.h>
#include <linphone/player.h>
#include <linphone/presence.h>
#include <linphone/proxy_config.h>
#include <memory>
#include <type_traits>

// Drops one reference of ours; one overload per type the adapter holds.
inline void stackUnref(LinphoneCore* object)
{
    linphone_core_unref(object);
}
inline void stackUnref(LinphoneCoreCbs* object)
{
    linphone_core_cbs_unref(object);
}
inline void stackUnref(LinphoneLoggingServiceCbs* object)
{
    linphone_logging_service_cbs_unref(object);
}
inline void stackUnref(LinphoneChatMessageCbs* object)
{
    linphone_chat_message_cbs_unref(object);
}
inline void stackUnref(LinphonePlayerCbs* object)
{
    linphone_player_cbs_unref(object);
}
inline void stackUnref(LinphoneConfig* object)
{
    linphone_config_unref(object);
}
inline void stackUnref(LinphoneProxyConfig* object)
{
    linphone_proxy_config_unref(object);
}
inline void stackUnref(LinphoneAuthInfo* object)
{
    linphone_auth_info_unref(object);
}
inline void stackUnref(LinphoneNatPolicy* object)
{
    linphone_nat_policy_unref(object);
}
inline void stackUnref(LinphoneTransports* object)
{
    linphone_transports_unref(object);
}
inline void stackUnref(LinphoneVideoActivationPolicy* object)
{
    linphone_video_activation_policy_unref(object);
}
inline void stackUnref(LinphoneEvent* object)
{
    linphone_event_unref(object);
}
inline void stackUnref(LinphoneFriend* object)
{
    linphone_friend_unref(object);
}
inline void stackUnref(LinphonePresenceModel* object)
{
    linphone_presence_model_unref(object);
}
inline void stackUnref(LinphonePresenceActivity* object)
{
    linphone_presence_activity_unref(object);
}
inline void stackUnref(LinphoneAddress* object)
{
    linphone_address_unref(object);
}
inline void stackUnref(LinphoneChatRoomParams* object)
{
    linphone_chat_room_params_unref(object);
}
inline void stackUnref(LinphoneChatMessage* object)
{
    linphone_chat_message_unref(object);
}
inline void stackUnref(LinphoneCall* object)
{
    linphone_call_unref(object);
}
inline void stackUnref(LinphoneCallParams* object)
{
    linphone_call_params_unref(object);
}
inline void stackUnref(LinphoneCallStats* object)
{
    linphone_call_stats_unref(object);
}
inline void stackUnref(LinphoneErrorInfo* object)
{
    linphone_error_info_unref(object);
}
inline void stackUnref(LinphoneContent* object)
{
    linphone_content_unref(object);
}
inline void stackUnref(LinphoneInfoMessage* object)
{
    linphone_info_message_unref(object);
}
inline void stackUnref(LinphonePlayer* object)
{
    linphone_player_unref(object);
}
inline void stackUnref(LinphoneAudioDevice* object)
{
    linphone_audio_device_unref(object);
}

template <class T> struct Unref
{
    void operator()(T* object) const noexcept
    {
        stackUnref(object);
    }
};

// An object of the stack that we hold one reference to. Made from what the stack hands over with
// a reference for the caller (create_..., new, get_... marked "to be freed"), or from a ..._ref().
template <class T> using StackRef = std::unique_ptr<T, Unref<T>>;

template <class T> StackRef<T> adopt(T* object)
{
    return StackRef<T>(object);
}

inline StackRef<LinphoneCall> refCall(LinphoneCall* call)
{
    return StackRef<LinphoneCall>(call != nullptr ? linphone_call_ref(call) : nullptr);
}

// A list the stack hands over: freed when it goes, with a reference on each element when the
// elements are T's of our own (T = void: the elements belong to the stack).
template <class T = void> class StackList
{
public:
    explicit StackList(bctbx_list_t* list)
        : m_list(list)
    {
    }
    ~StackList()
    {
        if constexpr (std::is_void_v<T>) {
            bctbx_list_free(m_list);
        } else {
            bctbx_list_free_with_data(m_list, &StackList::unrefItem);
        }
    }
    StackList(const StackList&) = delete;
    StackList& operator=(const StackList&) = delete;

    bctbx_list_t* get() const
    {
        return m_list;
    }

private:
    static void unrefItem(void* item)
    {
        stackUnref(static_cast<T*>(item));
    }

    bctbx_list_t* m_list = nullptr;
};
