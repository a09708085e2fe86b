// Buddies and their presence, our own presence, and instant messages.

#include <cstring>

#include "engine/stack/AddressPorts.h"
#include "engine/stack/StackImpl.h"

// Finds the slot by pointer identity, not by address. Empty slots hold null, so without the null
// test a null buddy would match the first empty one; it gets -1 like an unknown buddy.
int SipStack::Impl::buddyIndex(const LinphoneFriend* buddy) const
{
    for (int i = 0; i < MaxBuddies; ++i) {
        if (buddies[size_t(i)].buddy.get() == buddy && buddy != nullptr) {
            return i;
        }
    }
    return -1;
}

// The friend leaves the stack's list first, while the slot still holds the pointer; resetting the
// slot then drops our reference, clears key and uri, and frees the index for addBuddy. An empty
// slot is left alone.
void SipStack::Impl::releaseBuddy(BuddySlot& slot)
{
    if (slot.buddy == nullptr) {
        return;
    }
    if (LinphoneFriendList* list = linphone_core_get_default_friend_list(core.get())) {
        linphone_friend_list_remove_friend(list, slot.buddy.get());
    }
    slot = BuddySlot();
}

// Builds a fresh model from ownPresence each time, so nothing of the previous activity or note
// carries over. The basic status is open in every case: Away and Busy are told by the activity
// alone, and a value other than None or Away is sent as busy.
void SipStack::Impl::applyOwnPresence()
{
    StackRef<LinphonePresenceModel> model;
    if (ownPresence.activity == BuddyActivity::None) {
        model = adopt(linphone_core_create_presence_model(core.get()));
    } else {
        const LinphonePresenceActivityType type =
            ownPresence.activity == BuddyActivity::Away ? LinphonePresenceActivityAway : LinphonePresenceActivityBusy;
        model = adopt(linphone_core_create_presence_model_with_activity(core.get(), type, nullptr));
    }
    linphone_presence_model_set_basic_status(model.get(), LinphonePresenceBasicStatusOpen);
    if (!ownPresence.note.isEmpty()) {
        linphone_presence_model_add_note(model.get(), ownPresence.note.constData(), nullptr);
    }
    linphone_core_set_presence_model(core.get(), model.get());
}

// Ends the hold that sendMessage put on a message. The pointer serves only for comparison, and one
// that is not in the list changes nothing.
void SipStack::Impl::releaseSent(LinphoneChatMessage* message)
{
    std::erase_if(sending, [message](const StackRef<LinphoneChatMessage>& kept) { return kept.get() == message; });
}

Status SipStack::setOnlineStatus(BuddyActivity activity, const QString& note) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    // Stored before it is applied, because applyOwnPresence takes its input from ownPresence and
    // not from arguments.
    d.ownPresence = {activity, utf8(note)};
    d.applyOwnPresence();
    return Status::Success;
}

// Works through the factory, so it needs no running core. The limit counts UTF-8 bytes, not
// characters: 500 letters of two bytes each make 1,000 and are refused. Text that parses but is
// not a SIP address is invalid too.
Status SipStack::verifySipUrl(const QString& uri) const noexcept
{
    const QByteArray text = utf8(uri);
    if (text.size() > 900) {
        return Status::UriTooLong;
    }
    const auto address = adopt(linphone_factory_create_address(linphone_factory_get(), text.constData()));
    if (address == nullptr) {
        return Status::InvalidUri;
    }
    return linphone_address_is_sip(address.get()) ? Status::Success : Status::InvalidUri;
}

// Takes the lowest free slot and fills it only once the friend list has accepted the friend. On an
// earlier return the slot stays empty, buddyId is untouched, and the local reference is dropped.
Status SipStack::addBuddy(const QString& uri, const QString& key, bool subscribe, int& buddyId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    int index = -1;
    for (int i = 0; i < MaxBuddies; ++i) {
        if (d.buddies[size_t(i)].buddy == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return StackStatus::TooMany;
    }
    // The stack's presence requests break on a user part much over 500 bytes (and would look the
    // user part up as a host): refuse it as too long.
    constexpr int MaxBuddyUserBytes = 480;
    // Only the length is judged here: 480 bytes pass, 481 do not. An address that cannot be read
    // falls through to the friend's creation below, which decides whether it is invalid.
    if (const auto address = newAddress(uri)) {
        const char* user = linphone_address_get_username(address.get());
        if (user != nullptr && std::strlen(user) > MaxBuddyUserBytes) {
            return Status::UriTooLong;
        }
    }
    auto buddy = adopt(linphone_core_create_friend_with_address(d.core.get(), utf8(uri).constData()));
    if (buddy == nullptr) {
        return Status::InvalidUri;
    }
    // Both settings are made before the friend joins the list, so it is never there with defaults.
    // The policy accepts the buddy's own subscription to us without asking.
    linphone_friend_enable_subscribes(buddy.get(), subscribe ? TRUE : FALSE);
    linphone_friend_set_inc_subscribe_policy(buddy.get(), LinphoneSPAccept);
    LinphoneFriendList* list = linphone_core_get_default_friend_list(d.core.get());
    if (list == nullptr || linphone_friend_list_add_friend(list, buddy.get()) != LinphoneFriendListOK) {
        return StackStatus::Unknown;
    }
    auto& slot = d.buddies[size_t(index)];
    slot.buddy = std::move(buddy);
    slot.key = key;
    slot.uri = uri;
    buddyId = index;
    return Status::Success;
}

// The id becomes free for reuse: with 0, 1 and 2 taken, deleting 0 makes the next addBuddy return
// 0. Callers must forget a deleted id.
Status SipStack::deleteBuddy(int buddyId) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!buddyValid(buddyId)) {
        return StackStatus::NotFound;
    }
    d.releaseBuddy(d.buddies[size_t(buddyId)]);
    return Status::Success;
}

// The order of the tests matters: the range is checked before the array is indexed, since a
// negative id cast to size_t would become a huge index.
bool SipStack::buddyValid(int buddyId) const noexcept
{
    return running() && buddyId >= 0 && buddyId < MaxBuddies && m_impl->buddies[size_t(buddyId)].buddy != nullptr;
}

Status SipStack::buddyInfo(int buddyId, StackBuddyInfo& info) const noexcept
{
    if (!buddyValid(buddyId)) {
        return StackStatus::NotFound;
    }
    // The method is noexcept, so an exception from the string work must be caught here or it would
    // end the process.
    try {
        const auto& slot = m_impl->buddies[size_t(buddyId)];
        info = StackBuddyInfo();
        info.uri = slot.uri;
        info.key = slot.key;
        const LinphonePresenceModel* model = linphone_friend_get_presence_model(slot.buddy.get());
        // No presence is known for this buddy, which is reported as Unknown, not as Offline, and
        // still counts as success.
        if (model == nullptr) {
            info.status = BuddyStatus::Unknown;
            info.statusText = QStringLiteral("Unknown");
            return Status::Success;
        }
        const bool open = linphone_presence_model_get_basic_status(model) == LinphonePresenceBasicStatusOpen;
        info.status = open ? BuddyStatus::Online : BuddyStatus::Offline;
        info.statusText = open ? QStringLiteral("Online") : QStringLiteral("Offline");
        // The activity comes with a reference that adopt drops; model and note are only borrowed.
        // Other activity types leave the field as the reset above set it.
        if (const auto activity = adopt(linphone_presence_model_get_activity(model))) {
            switch (linphone_presence_activity_get_type(activity.get())) {
            case LinphonePresenceActivityAway:
                info.activity = BuddyActivity::Away;
                break;
            case LinphonePresenceActivityBusy:
                info.activity = BuddyActivity::Busy;
                break;
            default:
                break;
            }
        }
        // A note replaces only the text: an open model with Away and the note "Lunch" gives
        // Online, Away and "Lunch". An empty note keeps the default text.
        if (LinphonePresenceNote* note = linphone_presence_model_get_note(model, nullptr)) {
            const QString text = fromUtf8(linphone_presence_note_get_content(note));
            if (!text.isEmpty()) {
                info.statusText = text;
            }
        }
        return Status::Success;
    } catch (...) {
        return StackStatus::Unknown;
    }
}

// Returns slot indexes in ascending order, the same ids that buddyInfo and deleteBuddy take; gaps
// are left where buddies were deleted.
QList<int> SipStack::buddies() const noexcept
{
    QList<int> result;
    for (int i = 0; i < MaxBuddies; ++i) {
        if (m_impl->buddies[size_t(i)].buddy != nullptr) {
            result.append(i);
        }
    }
    return result;
}

// Success means that the message was handed to the stack, not that it arrived. What becomes of it
// is reported later through messageCbs.
Status SipStack::sendMessage(int accountId, const QString& to, const QString& body) noexcept
{
    const Impl::WakeAfter wake{*m_impl};
    Impl& d = *m_impl;
    if (!running()) {
        return Status::NotInitialized;
    }
    if (!accountValid(accountId)) {
        return Status::AuthAccountNotFound;
    }
    const auto peer = newAddress(to);
    if (peer == nullptr) {
        return Status::InvalidUri;
    }
    const LinphoneAddress* local =
        linphone_proxy_config_get_identity_address(d.accounts[size_t(accountId)].config.get());
    // Asks for a plain one-to-one room: basic backend, no encryption, no group.
    const auto params = adopt(linphone_core_create_default_chat_room_params(d.core.get()));
    linphone_chat_room_params_set_backend(params.get(), LinphoneChatRoomBackendBasic);
    linphone_chat_room_params_enable_encryption(params.get(), FALSE);
    linphone_chat_room_params_enable_group(params.get(), FALSE);
    // Frees only the list's nodes; the address in it stays owned by peer, which is declared
    // earlier and so outlives the list.
    const StackList<> participants(bctbx_list_append(nullptr, peer.get()));
    // The room belongs to the stack; the message is kept here until it is delivered or failed.
    LinphoneChatRoom* room = linphone_core_create_chat_room_6(d.core.get(), params.get(), local, participants.get());
    if (room == nullptr) {
        return StackStatus::Unknown;
    }
    // Kept before it is sent, so our reference already exists if a callback runs during the send.
    // The raw pointer is read back from the list because ownership has moved there.
    d.sending.push_back(adopt(linphone_chat_room_create_message_from_utf8(room, utf8(body).constData())));
    LinphoneChatMessage* message = d.sending.back().get();
    linphone_chat_message_add_callbacks(message, d.messageCbs.get());
    // The room knows its sender and peer without their ports: the request gets them back.
    QList<AddressPorts::Wanted> ports;
    // An address that parse does not accept is left out, and the message is still sent.
    for (const QString& address : {to, addressText(local)}) {
        AddressPorts::Wanted wanted;
        if (AddressPorts::parse(address, wanted)) {
            ports.append(wanted);
        }
    }
    // Must be a named object: it then lasts until the method returns and spans the send, where a
    // temporary would be gone before it.
    const AddressPorts::Restore restore(ports);
    linphone_chat_message_send(message);
    return Status::Success;
}
