/*
 * Both classes hold no state of their own and draw from one shared Mersenne Twister, seeded once
 * on first use, so dice rolls and picker draws consume a single sequence.
 */
#include "study/StudyRandom.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace {

std::mt19937& engine() {
    static std::mt19937 instance{std::random_device{}()};
    return instance;
}

class RandomDice final : public Dice {
public:
    int roll() override { return std::uniform_int_distribution<int>(1, 20)(engine()); }
};

class RandomDistractorPicker final : public DistractorPicker {
public:
    int startIndex(int size) override {
        // The distribution needs an upper bound not below its lower one, so sizes of 0 or less
        // give 0 without drawing.
        return size <= 1 ? 0 : std::uniform_int_distribution<int>(0, size - 1)(engine());
    }
    std::vector<int> shuffledOrder(int size) override {
        std::vector<int> order(static_cast<size_t>(std::max(size, 0)));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), engine());
        return order;
    }
};

} // namespace

std::shared_ptr<Dice> makeRandomDice() {
    return std::make_shared<RandomDice>();
}
std::shared_ptr<DistractorPicker> makeRandomDistractorPicker() {
    return std::make_shared<RandomDistractorPicker>();
}
