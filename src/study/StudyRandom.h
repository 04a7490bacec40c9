#pragma once

#include <memory>
#include <vector>

// The two places where the study day uses chance: the dice reward after a check-in and the choice of
// distractors on a card. Both sit behind small interfaces so that tests can fix the outcome.
class Dice {
public:
    virtual ~Dice() = default;
    // A whole number from 1 to 20, each equally likely.
    virtual int roll() = 0;
};

class DistractorPicker {
public:
    virtual ~DistractorPicker() = default;
    // Where the walk through today's plan starts: an index from 0 to size - 1 (size > 0).
    virtual int startIndex(int size) = 0;
    // A permutation of 0 .. size - 1: the order in which all learning words are tried last.
    virtual std::vector<int> shuffledOrder(int size) = 0;
};

std::shared_ptr<Dice> makeRandomDice();
std::shared_ptr<DistractorPicker> makeRandomDistractorPicker();
