/*
 * Builds the English system instruction that tells an AI model how to rewrite a dictation. The
 * text is put together in a fixed order: the task of the mode, then the shared closing rules,
 * then, for media prompts alone, rules taken from a prompt skill or from the defaults. No state is
 * kept, so the same arguments give the same text.
 */
#include "ModeRewrite.h"

namespace voxtell::DictationModes {

namespace {
// Joined directly to the task text, so each task literal in instruction() has to end in a space;
// otherwise its last sentence would run into "Keep".
const char* const kClosing =
    "Keep every fact, name, number and date the user said. Do not invent anything. Output only the result, no "
    "comments, no reasoning.";

// Takes the place of a skill's rules when `cloud` is set and no skill is given. It holds arrows
// and dashes outside ASCII, so it has to be read with fromUtf8.
const char* const kDefaultMediaRules =
    "- Write in English. Any text that must appear inside the image goes in quotes, in its original language.\n"
    "- Write a vivid narrative paragraph, not a list of tags. Layout and subject first, style last.\n"
    "- Order: format/medium → subject and composition → action and setting → style, lighting, palette → "
    "constraints and exact text.\n"
    "- Be concrete: materials, textures, colors, age, wardrobe, facial expression, lens and shot size.\n"
    "- State positively what you want instead of listing what to avoid. No filler words like \"masterpiece\", "
    "\"8k\", \"best quality\".\n"
    "- If the user describes motion or a video, write a video prompt: one main action per shot, explicit camera "
    "movement with an end point, 40–90 words per shot.\n"
    "- Never copy real people or trademarked characters; describe an original look instead.";
}  // namespace

// A mode added to the enum counts as needing AI here at once, so instruction() needs a case for it
// too, or the model would get the closing rules alone.
bool needsAI(DictationMode mode) { return mode != DictationMode::plain && mode != DictationMode::code; }

QString instruction(DictationMode mode, const std::optional<PromptSkill>& skill, bool cloud) {
    QString own;
    switch (mode) {
    case DictationMode::plain:
    case DictationMode::code: return {};
    case DictationMode::message:
        own = QStringLiteral(
            "Rewrite the dictated text as a short, natural chat message in the same language. Fix grammar, remove "
            "filler words and repetitions. Keep the user's tone and the same form of address (if they say «ты», "
            "keep «ты»; never switch to «вы»). ");
        break;
    case DictationMode::email:
        // The parts in angle brackets are not filled in by code; they reach the model as written,
        // as patterns for the greeting.
        own = QStringLiteral(
            "Turn the dictated text into a clear email in the same language. The recipient is the person the user "
            "asks to write to: address them directly in second person, never describe them in third person. Choose "
            "the register like a native speaker would: casual («ты», greeting «Привет, <first name>!») for friends "
            "and colleagues named by first name; polite («вы», greeting «Здравствуйте, <name and patronymic>!») for "
            "clients or people named with a patronymic. Natural business tone, not bureaucratic. Short greeting, "
            "clear paragraphs, a brief closing line. No signature, no placeholders. ");
        break;
    case DictationMode::tasks:
        own = QStringLiteral(
            "Convert the dictated text into a concise to-do list in the same language. One task per line, each line "
            "starts with \"- \". Mention who and when if the user said it. ");
        break;
    case DictationMode::promptChat:
        own = QStringLiteral(
            "The user dictated what they want from an AI assistant. Turn it into a well-structured prompt in the same "
            "language as the dictation, using these labeled parts when relevant: Role, Task, Context, Requirements, "
            "Output format. Make vague wishes precise but do not add requirements the user did not express. Write it "
            "as instructions addressed to the AI. ");
        break;
    case DictationMode::promptMedia:
        own = QStringLiteral(
            "The user described an image or video they want to generate. Write one ready-to-use prompt in English for "
            "an AI image/video generator. Describe subject, action, setting, lighting, camera and lens, composition "
            "and style in vivid concrete words. ");
        break;
    }
    QString text = own + QString::fromUtf8(kClosing);
    if (mode != DictationMode::promptMedia) return text;
    if (cloud && skill) {
        // Details win over the guide; a skill without them, such as the built-in Midjourney, gives
        // its guide here. The priority clause settles conflicts with the closing rules, which
        // already stand above.
        text += QStringLiteral("\n\nFollow these rules for ") + skill->name +
                QStringLiteral(". Where they define the output format, they take priority:\n") +
                skill->details.value_or(skill->guide);
    } else if (cloud) {
        text += QStringLiteral("\n\nFollow these rules. Where they define the output format, they take priority:\n") +
                QString::fromUtf8(kDefaultMediaRules);
    } else if (skill) {
        // Without `cloud` the short guide is sent even when the skill has details, and without a
        // skill nothing is added.
        text += QStringLiteral("\n\nFollow this guide for ") + skill->name + QStringLiteral(":\n") + skill->guide;
    }
    return text;
}

}  // namespace voxtell::DictationModes
