// Runs under Tests/support/with-services.sh with an unlocked gnome-keyring on a private
// session bus: the real Secret Service, never the user's own keyring.
#include "core/KeyStore.h"
#include "core/Preferences.h"
#include "platform/SecretServiceKeyStore.h"
#include "recognition/CloudSTT.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace voxtell;

namespace {

const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);
const QString kGemini = QString::fromLatin1(KeyServices::gemini);

// The items the keyring holds for a service, found by their attribute alone, with the
// collection each lies in.
QStringList itemPaths(const QString& service) {
    // Both calls below share this pointer. GLib wants it null on entry, which holds for the search
    // because a failed first call returns early.
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table is made without destroy functions and holds bare pointers, so the UTF-8 bytes need
    // a named owner that outlives the search. A temporary here would leave the table pointing at
    // freed memory.
    const QByteArray name = service.toUtf8();
    g_hash_table_insert(attributes, gpointer("service"), gpointer(name.constData()));
    // SECRET_SEARCH_ALL asks for every match. Without it at most one item comes back, and the
    // checks for exactly one item could not notice a duplicate.
    GList* items = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    QStringList paths;
    for (GList* i = items; i; i = i->next)
        paths << QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(i->data)));
    // The list owns a reference to each item, so both go here. A null list, from no match or a
    // failed search, skips the loop above and is accepted here too.
    g_list_free_full(items, g_object_unref);
    // A failed search also gives an empty list. Recording the failure keeps it from passing for a
    // keyring without the item.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_object_unref(secrets);
    return paths;
}

// Succeeded, or the service's message.
::testing::AssertionResult ok(const KeyStoreResult<void>& r) {
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.error().detail.toStdString();
}

TEST(SecretServiceKeyStore, StoreReplaceAndDeleteOneItem) {
    SecretServiceKeyStore keys;
    ASSERT_EQ(test::resultOf(keys.problem()), std::nullopt);
    // The keyring outlives each test, so this also clears an item left by an earlier one, and the
    // counts below start from zero.
    ASSERT_TRUE(ok(test::resultOf(keys.remove(kOpenAI))));  // nothing there: not an error
    EXPECT_EQ(test::resultOf(keys.read(kOpenAI)).value(), std::nullopt);

    // White space around a key is dropped before it is stored: two leading spaces and a line end
    // go in, "sk-first" comes out.
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kOpenAI, "  sk-first\n"))));
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), "sk-first");
    const QStringList first = itemPaths(kOpenAI);
    ASSERT_EQ(first.size(), 1);
    // Kept in the persistent default collection, not the in-memory session one.
    EXPECT_FALSE(first[0].startsWith("/org/freedesktop/secrets/collection/session")) << first[0].toStdString();

    // Saving again must overwrite: the new key is read back and the count stays at one, where an
    // added second item would make it two.
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kOpenAI, "sk-second"))));
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), "sk-second");
    EXPECT_EQ(itemPaths(kOpenAI).size(), 1);

    // A key of nothing but white space is empty once trimmed, and saving it removes the item
    // instead of storing a blank one.
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kOpenAI, " \t"))));
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), std::nullopt);
    EXPECT_FALSE(test::resultOf(keys.hasKey(kOpenAI)));
    EXPECT_TRUE(itemPaths(kOpenAI).isEmpty());
}

TEST(SecretServiceKeyStore, ProvidersHaveSeparateItems) {
    SecretServiceKeyStore keys;
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kOpenAI, "sk-openai"))));
    // The Cyrillic letters check that a key outside ASCII comes back from the keyring unchanged.
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kGemini, "gm-gemini-ключ"))));
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), "sk-openai");
    EXPECT_EQ(test::resultOf(keys.apiKey(kGemini)), "gm-gemini-ключ");
    ASSERT_TRUE(ok(test::resultOf(keys.remove(kGemini))));
    EXPECT_EQ(test::resultOf(keys.apiKey(kGemini)), std::nullopt);
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), "sk-openai");
    ASSERT_TRUE(ok(test::resultOf(keys.remove(kOpenAI))));
}

// The cloud recognition client reads and writes the same item as everyone else.
TEST(SecretServiceKeyStore, CloudRecognitionUsesTheOpenAIItem) {
    SecretServiceKeyStore keys;
    Preferences prefs(test::freshFolder("keyring") + "/prefs.json");
    CloudSTT client(prefs, keys);
    ASSERT_TRUE(ok(test::resultOf(client.saveKey("sk-cloud\r\n"))));
    EXPECT_TRUE(test::resultOf(client.hasKey()));
    EXPECT_EQ(test::resultOf(keys.apiKey(kOpenAI)), "sk-cloud");
    EXPECT_EQ(test::resultOf(client.offReason()), QString());
    // This change goes through the store and not the client, so the client must look again and not
    // remember its earlier answer.
    ASSERT_TRUE(ok(test::resultOf(keys.saveKey(kOpenAI, ""))));
    EXPECT_FALSE(test::resultOf(client.hasKey()));
}

}  // namespace
