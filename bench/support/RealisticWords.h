#pragma once

// Word-book data that looks like a real book's: spellings built from English syllables with English
// lengths (mostly 5 to 11 letters, a few long ones), in mixed case (names with a capital, some
// acronyms, hyphenated words and two-word phrases), each word with one to four meanings made of
// common Chinese words. Deterministic: the same seed gives the same book with every compiler, so that
// figures taken on different days compare.

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace benchwords {

// A small generator of our own: std's distributions differ between standard libraries.
class Draw {
public:
    explicit Draw(std::uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // An index drawn by the weights.
    template <std::size_t N> int weighted(const int (&weights)[N]) {
        int total = 0;
        for (int w : weights)
            total += w;
        int at = below(total);
        for (std::size_t i = 0; i < N; ++i) {
            if (at < weights[i])
                return int(i);
            at -= weights[i];
        }
        return int(N - 1);
    }

private:
    std::uint64_t m_state;
};

namespace detail {

// Syllable parts with rough English frequencies.
inline const char* const onsets[] = {
    "",   "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",  "p",  "r",  "s",  "t",  "v",   "w",
    "br", "ch", "cl", "cr", "dr", "fl", "fr", "gr", "pl", "pr", "sc", "sh", "sl", "sp", "st",  "str",
    "th", "tr", "j",  "k",  "qu", "y",  "z",  "wh", "sw", "gl", "tw", "sk", "sn", "ph", "spr", "thr"};
inline const int onsetWeights[] = {14, 5, 7, 6, 4, 3, 4, 6, 5, 5, 6, 6, 7, 8, 3, 3, 2, 2, 2, 2, 2, 1, 2, 2,
                                   2,  4, 1, 2, 1, 2, 3, 1, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline const char* const nuclei[] = {"a",  "e",  "i",  "o", "u",  "ea", "ee", "ai", "ou", "oo",
                                     "ie", "oa", "au", "y", "io", "ia", "ue", "ei", "oi", "ua"};
inline const int nucleusWeights[] = {16, 18, 14, 12, 6, 3, 2, 2, 2, 2, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1};
inline const char* const codas[] = {"",   "n",  "r",  "s",  "t",  "l",  "m",  "d",  "ng",  "st", "nt", "ck",
                                    "x",  "rd", "rt", "ll", "ss", "nd", "sh", "ch", "th",  "p",  "k",  "ct",
                                    "mp", "ft", "lt", "rn", "rm", "g",  "b",  "f",  "tch", "ght"};
inline const int codaWeights[] = {30, 9, 8, 5, 6, 5, 3, 3, 3, 2, 3, 2, 1, 1, 1, 2, 1,
                                  2,  1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline const char* const prefixes[] = {"un",   "re",  "in",    "dis",  "en",  "non",   "over",  "mis",
                                       "sub",  "pre", "inter", "fore", "de",  "trans", "super", "semi",
                                       "anti", "mid", "under", "con",  "com", "pro",   "ex",    "im"};
inline const char* const suffixes[] = {"s",    "es",   "ed",   "ing", "ly",  "er",   "tion", "ment",
                                       "ness", "able", "ible", "al",  "ial", "ous",  "ful",  "less",
                                       "ive",  "ize",  "ity",  "ism", "ist", "ence", "ance", "ship",
                                       "ward", "ic",   "y",    "est", "ure", "age",  "ary",  "ory"};

// Common Chinese words of meanings, two to four characters.
inline const char* const chineseWords[] = {
    "苹果",   "明亮的", "放弃",   "抛弃",   "狂热",   "聪明的", "学习",   "工作",   "生活",   "问题",
    "发展",   "经济",   "社会",   "国家",   "政府",   "公司",   "市场",   "技术",   "历史",   "文化",
    "教育",   "科学",   "研究",   "方法",   "过程",   "结果",   "关系",   "情况",   "条件",   "影响",
    "作用",   "部分",   "时间",   "地方",   "东西",   "事情",   "原因",   "目的",   "意义",   "能力",
    "机会",   "环境",   "资源",   "信息",   "系统",   "结构",   "形式",   "内容",   "水平",   "标准",
    "规则",   "制度",   "组织",   "活动",   "行为",   "态度",   "感觉",   "思想",   "理论",   "观点",
    "经验",   "知识",   "语言",   "文字",   "声音",   "颜色",   "形状",   "大小",   "重量",   "速度",
    "温度",   "距离",   "方向",   "位置",   "空间",   "数量",   "价格",   "价值",   "成本",   "利益",
    "风险",   "安全",   "危险",   "健康",   "疾病",   "治疗",   "医生",   "病人",   "医院",   "药物",
    "身体",   "头发",   "眼睛",   "耳朵",   "嘴巴",   "手指",   "心脏",   "血液",   "骨头",   "皮肤",
    "食物",   "水果",   "蔬菜",   "面包",   "米饭",   "牛奶",   "咖啡",   "茶叶",   "房子",   "房间",
    "窗户",   "门口",   "桌子",   "椅子",   "床铺",   "衣服",   "鞋子",   "帽子",   "书本",   "纸张",
    "铅笔",   "电脑",   "手机",   "汽车",   "火车",   "飞机",   "轮船",   "道路",   "桥梁",   "城市",
    "乡村",   "山脉",   "河流",   "海洋",   "森林",   "天气",   "下雨",   "下雪",   "刮风",   "阳光",
    "月亮",   "星星",   "天空",   "动物",   "植物",   "鸟类",   "昆虫",   "鱼类",   "花朵",   "树木",
    "草地",   "石头",   "金属",   "木材",   "玻璃",   "塑料",   "朋友",   "家庭",   "父母",   "孩子",
    "老师",   "学生",   "工人",   "农民",   "士兵",   "警察",   "律师",   "商人",   "艺术家", "跑步",
    "走路",   "游泳",   "跳跃",   "说话",   "唱歌",   "跳舞",   "写作",   "阅读",   "思考",   "记忆",
    "忘记",   "理解",   "解释",   "描述",   "讨论",   "争论",   "同意",   "反对",   "支持",   "帮助",
    "保护",   "破坏",   "建设",   "创造",   "改变",   "增加",   "减少",   "提高",   "降低",   "开始",
    "结束",   "继续",   "停止",   "完成",   "失败",   "成功",   "赢得",   "失去",   "美丽的", "丑陋的",
    "快乐的", "悲伤的", "愤怒的", "害怕的", "勇敢的", "懦弱的", "诚实的", "虚伪的", "重要的", "必要的",
    "可能的", "困难的", "容易的", "简单的", "复杂的", "特别的", "普通的", "奇怪的", "迅速地", "慢慢地",
    "仔细地", "突然",   "经常",   "偶尔",   "总是",   "从不",   "几乎",   "完全",   "非常",   "相当",
    "使平静", "使惊讶", "使满意", "使失望", "使困惑", "被动的", "主动的", "积极的", "消极的", "一致的"};
inline const char* const partsOfSpeech[] = {"n.", "v.", "vt.", "vi.", "adj.", "adv.", "prep.", "conj."};
inline const int partWeights[] = {40, 10, 12, 8, 20, 7, 2, 1};

inline QString syllable(Draw& d) {
    return QString::fromLatin1(onsets[d.weighted(onsetWeights)]) +
           QString::fromLatin1(nuclei[d.weighted(nucleusWeights)]) +
           QString::fromLatin1(codas[d.weighted(codaWeights)]);
}

// One word of lower-case letters: English lengths, most of 2 to 4 syllables, with affixes.
inline QString lowerWord(Draw& d) {
    static const int syllableWeights[] = {18, 38, 28, 12, 4};
    QString w;
    if (d.chance(22))
        w += QString::fromLatin1(prefixes[d.below(int(std::size(prefixes)))]);
    const int n = 1 + d.weighted(syllableWeights);
    for (int i = 0; i < n; ++i)
        w += syllable(d);
    if (d.chance(45))
        w += QString::fromLatin1(suffixes[d.below(int(std::size(suffixes)))]);
    return w;
}

inline QString spelling(Draw& d) {
    const int kind = d.below(1000);
    if (kind < 110) { // a name: capital first letter
        QString w = lowerWord(d);
        w[0] = w[0].toUpper();
        return w;
    }
    if (kind < 125) { // an acronym
        QString w;
        const int n = 2 + d.below(4);
        for (int i = 0; i < n; ++i)
            w += QChar(u'A' + d.below(26));
        return w;
    }
    if (kind < 160) // a hyphenated word
        return lowerWord(d) + QLatin1Char('-') + lowerWord(d);
    if (kind < 200) // a phrase
        return lowerWord(d) + QLatin1Char(' ') + lowerWord(d);
    if (kind < 215) { // a word with a capital inside (a brand, "McDonald")
        QString w = lowerWord(d);
        w[0] = w[0].toUpper();
        QString tail = lowerWord(d);
        tail[0] = tail[0].toUpper();
        return w + tail;
    }
    return lowerWord(d);
}

} // namespace detail

// `count` different spellings (compared without case, as the search does), in the book's order.
inline QStringList spellings(int count, std::uint64_t seed = 2024) {
    Draw d(seed);
    QStringList out;
    out.reserve(count);
    QSet<QString> seen;
    while (out.size() < count) {
        const QString s = detail::spelling(d);
        if (s.size() < 2 || s.size() > 24 || seen.contains(s.toLower()))
            continue;
        seen.insert(s.toLower());
        out << s;
    }
    return out;
}

// A meaning: one to four Chinese words joined by "；" or "，".
inline QString meaning(Draw& d) {
    static const int termWeights[] = {30, 35, 25, 10};
    const int n = 1 + d.weighted(termWeights);
    QString out;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += d.chance(60) ? QStringLiteral("；") : QStringLiteral("，");
        out += QString::fromUtf8(detail::chineseWords[d.below(int(std::size(detail::chineseWords)))]);
    }
    return out;
}

// How many meanings a word has: one to four, two on average.
inline int meaningCount(Draw& d) {
    static const int weights[] = {35, 38, 19, 8};
    return 1 + d.weighted(weights);
}

inline QString partOfSpeech(Draw& d) {
    return QString::fromLatin1(detail::partsOfSpeech[d.weighted(detail::partWeights)]);
}

} // namespace benchwords
