#pragma once

#include "api/WordVo.h"
#include "words/AudioPlayer.h"

#include <QCoroTask>
#include <QString>
#include <memory>

// Every sound of the program: the short effects among our own assets ("audio/<name>") and the
// pronunciations and sentence sounds of the static host, through the file cache. A pronunciation
// call never passes an error on (the failure is logged as an audio error), except a spelling that
// yields no sound URL, which is the caller's mistake and throws before anything plays.
class SoundUtil {
public:
    // The one program-wide pronunciation player (look-up popup, duel), made at its first use.
    static std::shared_ptr<AudioPlayer> pronouncePlayer();
    // Tests drop it together with their fake players.
    static void resetPronouncePlayer();

    // Plays an asset as a cue at the given volume; returns 100 ms after it ended. Cues play on
    // long-lived cue players (AudioPlayer::createForCues), at their own speed: the rate is handed to the
    // player, which may ignore it.
    static QCoro::Task<> playAssetSound(QString name, double rate = 1.0, double volume = 1.0);
    // Plays an asset as a cue and cuts it off after 350 ms at the latest; returns 60 ms after the stop.
    static QCoro::Task<> playAssetSoundCut(QString name, double volume = 1.0);
    static constexpr int cutMs = 350;

    static QCoro::Task<> playPronounceSound(WordVo word);
    static QCoro::Task<> playPronounceSound2(WordVo word, std::shared_ptr<AudioPlayer> player);
    // On a new player, released afterwards (also when the download fails).
    static QCoro::Task<> playPronounceSoundBySpell(QString spell);
    static QCoro::Task<> playPronounceSoundBySpell2(QString spell, std::shared_ptr<AudioPlayer> player);
    static QCoro::Task<> playSentenceSound2(QString englishDigest, std::shared_ptr<AudioPlayer> player);
    // Stops the player, plays the cached file of the URL and returns when it ended, was stopped or
    // replaced, or failed. Never throws. The latest request on a player wins: one whose download ends
    // after a later request on the same player was made plays nothing.
    static QCoro::Task<> playSoundByUrl(QString url, std::shared_ptr<AudioPlayer> player, bool disposePlayer);
    // As playSoundByUrl; false when the sound could not be had or played (logged), true otherwise
    // (played, stopped, replaced or overtaken by a later request).
    static QCoro::Task<bool> playSoundByUrlChecked(QString url, std::shared_ptr<AudioPlayer> player,
                                                   bool disposePlayer);
    static QCoro::Task<bool> playPronounceSoundBySpellChecked(QString spell,
                                                              std::shared_ptr<AudioPlayer> player);

    // The local file of an asset sound (copied out of the program's resources once). Throws AppError
    // for a name that is not a plain file name or not among the assets.
    static QString assetFile(const QString& name);
    // The local WAV file a cue player plays for an asset: the asset itself when it is a WAV, else its
    // decoded twin in the assets' cues/ folder. Throws AppError as assetFile does.
    static QString cueFile(const QString& name);
};
