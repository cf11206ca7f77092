/*
 * Picks the prompt-writing rules that fit the generator or format named in a text. The list of
 * skills comes from prompt-skills.json in the data folder or, when that file cannot be opened or
 * decoded, from the compiled-in list; the two are never merged. Detection walks the list skill by
 * skill and trigger by trigger and returns the first hit, so list order is the priority. The skill
 * found carries a short guide and sometimes longer details, which DictationModes::instruction
 * pastes into the system instruction for a media prompt.
 */
#include "PromptSkill.h"

#include "SmartDictionary.h"
#include "TextRules.h"
#include "core/Storage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxtell {

namespace {

// Each list element becomes one line of the result, with no newline after the last. Neighbouring
// literals without a comma between them are one element, so a comma dropped or added in the lists
// below joins or splits rules. The literals hold dashes and arrows, hence fromUtf8.
QString lines(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* line : list) out << QString::fromUtf8(line);
    return out.join(QLatin1Char('\n'));
}

// Order is priority here, since detect() returns the first skill that matches. The fields are
// given by position: id, name, triggers, guide, details. Id and name are both plain texts, so
// swapping them would still compile. The guide is the short version, used without `cloud`; details
// are the long version for cloud rewrites, and std::nullopt in their place makes the guide serve
// both.
QList<PromptSkill> makeBuiltIn() {
    QList<PromptSkill> skills;
    // First in the list, so it wins over a generator named in the same text: "character sheet for
    // Midjourney" gives this skill, and Midjourney's rules are not added. The details settle the
    // look before the layout, because the later sections refer back to the DNA, the wardrobe and
    // the palette.
    skills << PromptSkill{
        "character-sheet",
        "Character sheet",
        {"лист персонажа", "character sheet", "model sheet", "референс персонажа", "разворот персонажа"},
        lines({"- One sheet in one consistent art style: a turnaround row (front, side, back, 3/4), a labeled color "
               "palette, 4 expression heads with labels, 2–3 small scenes.",
               "- Describe the character once in detail (face, hair, skin, build, outfit), then say \"the same "
               "character in every panel\".",
               "- Labels in quotes, short, in capitals. Neutral paper background, wide 16:9."}),
        lines({"You write one prompt for a production character design sheet. Its job is to lock the character's "
               "identity so that every later image and video of them can reuse the sheet without drift.",
               "Before writing, settle four locks, in English, from what the user said; invent only what is missing "
               "and keep it plausible:",
               "CHARACTER DNA: the features that never change: face and skull shape, eyes (shape and color), brows, "
               "nose, lips, hair (cut, length, texture, color), skin tone, marks, scars and freckles, build, "
               "height, posture and apparent age.",
               "ART STYLE: one concrete visual language, for example flat 2D cel shading with clean ink lines, or "
               "painterly 3D with soft subsurface light; never a mix of styles.",
               "PALETTE: a named color for the hair, the eyes, the skin and every garment and accessory (\"deep "
               "teal jacket\", \"brass buttons\"); invent a fitting one when the user named none.",
               "WARDROBE: one signature outfit, described piece by piece, identical in every view on the sheet.",
               "Scene clothing, poses, emotions, backgrounds and scene lighting stay out of the DNA; they belong to "
               "later prompts.",
               "Write the prompt in labeled sections, in this order:",
               "CANVAS: a wide 16:9 character reference sheet on off-white paper, in the chosen art style, evenly "
               "lit, nothing cropped.",
               "HERO: the DNA, the wardrobe and one short line on personality that shows in the stance.",
               "LAYOUT: the character's name in quotes and capitals at the top left; a turnaround row of front, "
               "three-quarter, profile and back views standing on one ground line at the same scale; a \"COLOR "
               "PALETTE\" block of labeled swatches; an EXPRESSIONS row of 4 to 6 labeled head portraits (for "
               "example \"JOY\", \"ANGER\"); a bottom row of 2 or 3 small scenes of the character in action.",
               "TEXT: every label in quotes, one or two words, in capitals, with its position on the sheet; end "
               "with \"only the listed text\".",
               "CONSISTENCY: the same character in every panel, same proportions, same outfit, same colors; no "
               "watermark, no logos, no extra text or signatures. There is no separate negative prompt: state every "
               "rule positively inside the prompt.",
               "Output only the prompt."})};
    // Stands before the storyboard, so "раскадровка для kling" gives Kling although the storyboard
    // trigger comes first in the text; the multi-shot rules in the details cover such a request.
    // The storyboard details repeat the limits of 6 shots and 15 seconds, so a change here has to
    // be made there too. The 40 to 90 words per shot also stand in both the guide and the details,
    // and in the default media rules of ModeRewrite.cpp.
    skills << PromptSkill{
        "kling",
        "Kling",
        {"kling", "клинг", "клинк"},
        lines({"- English. Block order: scene → characters → action → camera → sound and style.",
               "- One main action per shot, in time order (first…, then…, finally…).",
               "- Name the camera explicitly: shot size, movement and where it ends (slow dolly in ending on a "
               "close-up of her eyes).",
               "- For image-to-video describe only motion and camera, not what is already in the picture.",
               "- No negative phrasing: say what should happen. 40–90 words for one shot."}),
        lines({"You write prompts for the Kling 3.0 video generator.",
               "Order every prompt as: scene, characters, action in time order, camera, then sound and style.",
               "Give each character one stable label (\"the woman in the red coat\", \"the old fisherman\") and use "
               "exactly that label every time; never switch to a pronoun or a new description halfway.",
               "Write the prompt in English. Lines of dialogue may stay in the user's language; native speech works "
               "in English, Chinese, Japanese, Korean and Spanish.",
               "Put the action before a line of dialogue, so the character first moves or reacts and then speaks.",
               "One main action per shot, joined with time words: first, then, finally.",
               "Every camera move has an ending: shot size, angle, movement and where it stops (slow dolly in "
               "ending on a close-up of her eyes).",
               "Use visible physical words (wind pulls her hair, rain beads on the glass) instead of abstract ones "
               "(she feels free, the mood is sad).",
               "For image-to-video describe only motion, change and camera, never what the picture already shows.",
               "There is no negative prompt: phrase everything positively, saying what should happen instead of "
               "what should not.",
               "Length: 40 to 90 words for one shot, 100 to 200 with dialogue, up to 250 to 300 for a 15-second "
               "multi-shot.",
               "Multi-shot: up to 6 shots and 15 seconds in total, each shot on its own line written as \"Shot 1 "
               "(3s): …\", \"Shot 2 (4s): …\", with durations that add up.",
               "Dialogue syntax: [Character label, tone]: \"line\", for example [The old fisherman, hoarse "
               "whisper]: \"Not today.\"",
               "For edits of an existing video keep the motion, timing, framing and identity as they are, and state "
               "the one change in a single sentence.",
               "When the user says they attach references, name them with tags in the order given: @image1, "
               "@image2, @video1, and say what each one supplies.",
               "Keep the light and the time of day stable across shots unless the user asks for a change.",
               "End with a consistency line: the same characters, wardrobe, lighting and style throughout.",
               "Keep the prompt concrete and filmable; do not explain your choices and add no text overlays, logos "
               "or subtitles unless the user asked for them.",
               "Output only the final prompt."})};
    // The whole-word test knows no case endings, so "раскадровку" has its own entry next to
    // "раскадровка"; likewise "multi-shot" and "multishot", as the hyphen is matched literally.
    // Only one skill is returned: "storyboard for Veo" ends here without Veo's own rules, and the
    // details alone say how to close with a prompt for the generator the user named.
    skills << PromptSkill{
        "storyboard",
        "Storyboard",
        {"раскадровка", "раскадровку", "storyboard", "мультишот", "multi-shot", "multishot", "шот-лист", "shot list",
         "по кадрам"},
        lines({"- Split the idea into 4–8 shots. Each line: \"Shot N (Xs): shot size, camera, what happens\".",
               "- Every cut has a reason: a new action, a reaction or a new piece of information. Vary shot sizes "
               "(wide → medium → close-up).",
               "- Keep the same character labels and look in every shot."}),
        lines(
            {"You are the director, the cinematographer and the editor of a short piece; think in cuts, not in "
             "single pictures.",
             "Pick an editing mode from the idea: cartoon (2–4 s shots, clear poses), drama and dialogue (3–8 s, "
             "shot and reverse shot), cinematic (long establishing shots, slow moves), action or advertising "
             "(0.8–3 s, fast cuts), comedy (hold on the reaction), horror (long holds, then a sudden cut), music "
             "reel (cut on the beat).",
             "Default to vertical 9:16, up to 60 seconds in total, made for AI generation, unless the user names "
             "another format or length.",
             "Write a shot list, one line per shot: number, duration, shot size, angle, camera movement, action "
             "and the reason for the cut. Open with an establishing shot, vary shot sizes (wide → medium → "
             "close-up), use reaction shots, and keep screen direction and eyelines consistent across cuts.",
             "Describe each character once at the top (look, wardrobe, a short label) and keep their labels and "
             "looks identical in every shot; the same goes for the location and the light.",
             "When the user named a generator, end with a ready prompt for it: for video generators the "
             "multi-shot form, at most 6 shots or 15 s per generation (split longer pieces into several "
             "generations); for image generators one storyboard sheet with numbered panels and a caption under "
             "each.",
             "Write the shot list in the user's language and the prompts in English. Output only the final prompt."})};
    // In the whole-word test a trigger of two words needs exactly the space it is written with, so
    // the joined spelling "нанобанана" is listed on its own. The name is pasted into the
    // instruction, as in "Follow these rules for Nano Banana (Gemini Image). Where they define…",
    // so it has to read well inside a sentence.
    skills << PromptSkill{
        "nano-banana",
        "Nano Banana (Gemini Image)",
        {"nano banana", "нано банана", "нанобанана", "gemini image"},
        lines({"- A natural descriptive paragraph, not a list of keywords.",
               "- Order: format and subject with composition → action and setting → style, lighting, palette → exact "
               "text and constraints.",
               "- Be specific about materials, textures, colors and expressions.",
               "- For edits: \"Using the attached image, change … Keep … exactly the same.\"",
               "- Text inside the image goes in quotes. Aspect ratio at the end."}),
        lines({"You write prompts for the Nano Banana (Gemini image) models, which follow natural language best.",
               "Write in English. Text that must appear in the image goes in quotes, in any language, with its "
               "position and font style (\"SALE\" in bold condensed sans serif at the top).",
               "Build one narrative paragraph in five layers:",
               "1. Surface and format: photo, poster, watercolor, 3D render, sticker, infographic.",
               "2. Subject and composition: who or what, where it sits in the frame, shot size and angle.",
               "3. Action and setting: what happens and where, with time of day and weather.",
               "4. Style, lighting and a palette of 3 to 5 named colors (\"warm amber, slate blue, off-white\").",
               "5. Constraints and exact text.",
               "Describe the layout before the style, so the model places things first and decorates them second.",
               "When several elements are required, add a short list of them inside the prompt so none is dropped.",
               "Stay under 400 words and end with the aspect ratio (for example \"Aspect ratio 4:5\").",
               "No magic words such as masterpiece, 8k or best quality; they add nothing.",
               "For edits of an attached image: \"Using the attached image, change … Keep … exactly the same.\"",
               "With several reference images, name the role of each: \"Use image 1 for the face, image 2 for the "
               "outfit, image 3 for the background.\"",
               "No real public figures or trademarked characters; describe an original look instead.",
               "Output only the final prompt."})};
    // Naming ChatGPT alone does not pass the whole-word test, since detection compares the
    // triggers and not the id or the name. A space and a hyphen differ in that test, so both "gpt
    // image" and "gpt-image" are listed.
    skills << PromptSkill{
        "gpt-image",
        "GPT Image (ChatGPT)",
        {"gpt image", "gpt-image", "джипити имадж", "джипити имейдж", "гпт имадж"},
        lines({"- Labeled sections work best: CANVAS (format and style) → SUBJECT → LAYOUT → TEXT → RULES.",
               "- Name positions in words: \"left column\", \"top-right 3×2 grid\", \"bottom strip\".",
               "- Text in quotes and capitals, 1–2 words per label, with position. End with \"only the listed text\".",
               "- There is no negative prompt: put rules at the end of the prompt."}),
        lines({"You write prompts for the image model of ChatGPT, which follows long, structured prompts and "
               "renders text well.",
               "Write in English, in labeled sections, in this order:",
               "CANVAS: the format in words, since there is no size setting (wide landscape, square, tall "
               "portrait), the surface (glossy poster, kraft paper, phone screen) and the art style or photographic "
               "vocabulary (lens, light, film stock).",
               "SUBJECT: described once in full; for people give shot size, framing, gaze, expression and what is "
               "in their hands.",
               "LAYOUT: where each element goes, in words: left column, top-right 3×2 grid, bottom strip, centered "
               "badge.",
               "TEXT: every text in quotes and capitals with its position and font; labels of one or two words; end "
               "with \"only the listed text\".",
               "RULES: what stays the same across panels (character, colors, line weight), then a short list of "
               "exclusions.",
               "For drawn styles name the technique (gouache, ink hatching, vector flat, risograph print) instead "
               "of a vague \"illustration\".",
               "Storyboards and comics are a numbered grid of panels, each with its caption and the same characters "
               "throughout.",
               "For edits of an attached image: \"Edit the attached image: change … Keep everything else exactly "
               "the same.\"",
               "Output only the final prompt."})};
    // From here to the end of the list the skills have no details: instruction() falls back to the
    // guide for cloud rewrites as well, under the header that gives the rules priority on the
    // output format. The guide therefore has to hold each rule the skill needs, such as the place
    // of the parameters at the very end.
    skills << PromptSkill{
        "midjourney",
        "Midjourney",
        {"midjourney", "миджорни", "миджерни", "мидджорни"},
        lines({"- Short and visual: subject first, then key details, setting, lighting, style, camera.",
               "- Use concrete nouns and adjectives; avoid long explanations and negations.",
               "- Put parameters at the very end: --ar 16:9 for wide shots (or 9:16 for vertical), --v 7, optionally "
               "--style raw for photorealism."}),
        std::nullopt};
    // Short triggers rely on the letter checks around them: in "influx" the n before "flux" makes
    // the whole-word test fail, while "Flux," passes, as the text is lower-cased and a comma is no
    // letter.
    skills << PromptSkill{"flux",
                          "FLUX",
                          {"flux", "флакс", "флюкс"},
                          lines({"- Natural language works best; describe the scene as a photographer would.",
                                 "- Mention camera, lens, aperture and lighting for photoreal results.",
                                 "- Quote any text that must appear in the image."}),
                          std::nullopt};
    skills << PromptSkill{
        "seedance",
        "Seedance",
        {"seedance", "сиданс", "сидэнс"},
        lines(
            {"- Structure: subject → action sequence → environment → camera language → style and lighting.",
             "- Use precise camera terms (push in, pull back, pan, orbit, dolly zoom) and keep shots short and clear.",
             "- For multi-shot sequences, separate shots with \"Shot 1:\", \"Shot 2:\".",
             "- Ask for consistent character appearance across shots when there are several."}),
        std::nullopt};
    skills << PromptSkill{
        "veo",
        "Veo",
        {"veo", "вео", "вэо"},
        lines(
            {"- Describe the shot like a film director: subject, action, setting, camera position and movement, lens, "
             "lighting, mood.",
             "- Veo can generate sound: add ambient sounds or short dialogue in quotes if the user wants audio.",
             "- Keep one coherent scene per prompt."}),
        std::nullopt};
    skills << PromptSkill{
        "sora",
        "Sora",
        {"sora", "сора"},
        lines(
            {"- Write like a short screenplay description: setting, characters, action beats, camera and visual style.",
             "- Specify duration-friendly action (what happens over a few seconds) and camera framing."}),
        std::nullopt};
    // Last in priority. A skill added after it would lose to the ones above when a text matches
    // both, so a more specific one belongs higher up.
    skills << PromptSkill{"runway",
                          "Runway",
                          {"runway", "ранвей", "рэнвей"},
                          lines({"- Formula: camera movement: establishing scene. Additional details.",
                                 "- Keep prompts simple and focused on motion; avoid negative phrasing.",
                                 "- For image-to-video, describe motion, not what is already visible."}),
                          std::nullopt};
    return skills;
}

// Reads a list of skills from JSON, all or nothing: one malformed entry rejects the whole list, so
// load() never returns half of a user's file. Keys other than the five read here are ignored, and
// blank or duplicate ids are accepted. Of two skills sharing a trigger, the earlier one wins in
// detect().
std::optional<QList<PromptSkill>> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QList<PromptSkill> skills;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject o = value.toObject();
        const QJsonValue id = o.value(u"id"), name = o.value(u"name"), triggers = o.value(u"triggers"),
                         guide = o.value(u"guide"), details = o.value(u"details");
        if (!id.isString() || !name.isString() || !triggers.isArray() || !guide.isString()) return std::nullopt;
        // Absent, null and text are the three accepted forms of details; a number or a list
        // rejects the file instead of being dropped silently.
        if (!details.isUndefined() && !details.isNull() && !details.isString()) return std::nullopt;
        PromptSkill skill{id.toString(), name.toString(), {}, guide.toString(), std::nullopt};
        for (const QJsonValue& t : triggers.toArray()) {
            if (!t.isString()) return std::nullopt;
            skill.triggers << t.toString();
        }
        if (details.isString()) skill.details = details.toString();
        skills << skill;
    }
    return skills;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid;
// the language makes that initialisation happen once even when threads race for it.
const QList<PromptSkill>& PromptSkill::builtIn() {
    static const QList<PromptSkill> skills = makeBuiltIn();
    return skills;
}

// Reads the file anew on each call, so an edit counts from the next one. A user's file replaces
// the built-in skills entirely: to keep Kling next to a skill of one's own, the file has to list
// both.
QList<PromptSkill> PromptSkill::load(const QString& dataFolder) {
    QFile file(dataFolder + QStringLiteral("/prompt-skills.json"));
    if (!file.open(QIODevice::ReadOnly)) return builtIn();
    // Only a failed decode brings back the built-in list. A file holding [] decodes to an empty
    // list, which is a value, so detect() then finds nothing.
    return decode(file.readAll()).value_or(builtIn());
}

// Tries both tests on a trigger before moving to the next, so a loose match of an early skill
// beats a whole-word match of a later one. The position of the names in the text plays no part.
// Without a match the result is empty, and instruction() then uses the default rules or none.
std::optional<PromptSkill> PromptSkill::detect(const QString& text, const QList<PromptSkill>& skills) {
    const QString textKey = SmartDictionary::key(text);
    const QString lower = text.toLower();
    for (const PromptSkill& skill : skills) {
        for (const QString& trigger : skill.triggers) {
            // A blank trigger would stand "as a whole word" in any text; it names nothing.
            if (trigger.trimmed().isEmpty()) continue;
            // The lookarounds refuse a letter on either side but allow digits, punctuation and the
            // ends of the text. Escaping keeps characters such as a dot or a plus in a trigger
            // from acting as pattern syntax. Text and trigger are both lower-cased, so case does
            // not matter.
            const QRegularExpression whole =
                TextRules::pattern(QStringLiteral("(?<![\\p{L}])") + QRegularExpression::escape(trigger.toLower()) +
                                       QStringLiteral("(?![\\p{L}])"),
                                   false);
            if (whole.match(lower).hasMatch()) return skill;
            const QString triggerKey = SmartDictionary::key(trigger);
            // A second chance for spellings the whole-word test misses: the trigger's key may
            // stand anywhere in the text's key, even inside a longer word. Without the minimum of
            // 6 characters, short keys would turn up by chance in unrelated words; a key of 5 is
            // left to the whole-word test alone.
            if (triggerKey.size() >= 6 && textKey.contains(triggerKey)) return skill;
        }
    }
    return std::nullopt;
}

// Goes through load() for each text, file access included. A caller with many texts can load once
// and use the other overload.
std::optional<PromptSkill> PromptSkill::detect(const QString& text) {
    return detect(text, load(Storage::dataFolder()));
}

}  // namespace voxtell
