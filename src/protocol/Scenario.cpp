// Reading a scenario (protocol) file: one parser for the fleet and the window,
// each refusal said in English and in Chinese.
#include "Scenario.h"

#include "ProtocolFrames.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

namespace scenario {

namespace {

// A reason in both languages.
struct Why
{
    std::string en;
    std::string zh;
};

struct Refused
{
    int line;
    std::string key;
    Why why;
};

// What the parser keeps while it reads one file.
struct Reading
{
    const Checks &checks;
    const std::vector<CenterFrame> *center = nullptr;
    const Framing *framing = nullptr;
};

int lineOf(const YAML::Node &node)
{
    const YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
}

[[noreturn]] void refuse(const YAML::Node &node, const std::string &key, Why why)
{
    throw Refused{lineOf(node), key, std::move(why)};
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string zhQuoted(const std::string &text)
{
    return "“" + text + "”";
}

std::string scalar(const YAML::Node &node, const std::string &key)
{
    if (!node.IsScalar())
        refuse(node, key, {"expected a single value", "应为单个值"});
    return node.Scalar();
}

// The keys a mapping may hold; anything else is refused by name.
void onlyKeys(const YAML::Node &map, const std::string &path, std::initializer_list<const char *> keys)
{
    if (!map.IsMap())
        refuse(map, path, {"expected a mapping of keys to values", "应为“键: 值”的映射"});
    std::set<std::string> seen;
    for (const auto &item : map) {
        const std::string key = item.first.Scalar();
        // YAML would keep the first and drop the second without a word.
        if (!seen.insert(key).second)
            refuse(item.first, path.empty() ? key : path + "." + key,
                   {"given a second time", "重复给出"});
        if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; }))
            refuse(item.first, path.empty() ? key : path + "." + key, {"unknown key", "未知的键"});
    }
}

std::string keyPath(const std::string &path, const char *key)
{
    return path.empty() ? key : path + "." + key;
}

double number(const YAML::Node &node, const std::string &key, double low, double high)
{
    const std::string text = scalar(node, key);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high) {
        std::ostringstream en, zh;
        en << std::fixed;
        zh << std::fixed;
        en.precision(0);
        zh.precision(0);
        if (low != std::floor(low) || high != std::floor(high)) {
            en.precision(3);
            zh.precision(3);
        }
        en << "expected a number from " << low << " to " << high << ", got " << quoted(text);
        zh << "应为 " << low << " 到 " << high << " 之间的数，实为" << zhQuoted(text);
        refuse(node, key, {en.str(), zh.str()});
    }
    return value;
}

std::uint64_t whole(const YAML::Node &node, const std::string &key, std::uint64_t low)
{
    const std::string text = scalar(node, key);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low)
        refuse(node, key,
               {"expected a whole number from " + std::to_string(low) + ", got " + quoted(text),
                "应为不小于 " + std::to_string(low) + " 的整数，实为" + zhQuoted(text)});
    return value;
}

double duration(const YAML::Node &node, const std::string &key, double bareUnitMs)
{
    const auto ms = parseDuration(scalar(node, key), bareUnitMs);
    if (!ms)
        refuse(node, key,
               {"expected a duration such as 500ms, 30s, 2m or 1h, got " + quoted(node.Scalar()),
                "应为时长，如 500ms、30s、2m 或 1h，实为" + zhQuoted(node.Scalar())});
    return *ms;
}

double percent(const YAML::Node &node, const std::string &key)
{
    std::string text = scalar(node, key);
    if (!text.empty() && text.back() == '%')
        text.pop_back();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Past 100% a minute is a lifetime under a minute: short soaks and tests.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1e6))
        refuse(node, key,
               {"expected a share from 0% to 1000000%, got " + quoted(node.Scalar()),
                "应为 0% 到 1000000% 之间的比例，实为" + zhQuoted(node.Scalar())});
    return value;
}

// 20ms, {fixed: 20ms}, {uniform: [10ms, 50ms]} or {exponential: 30ms} (the mean).
Draw draw(const YAML::Node &node, const std::string &key)
{
    if (node.IsScalar())
        return {Draw::Kind::Fixed, duration(node, key, 1), 0};
    onlyKeys(node, key, {"fixed", "uniform", "exponential"});
    if (node.size() != 1)
        refuse(node, key, {"expected one of fixed, uniform or exponential",
                           "应为 fixed、uniform 或 exponential 之一"});
    const auto item = *node.begin();
    const std::string kind = item.first.Scalar();
    const std::string sub = key + "." + kind;
    if (kind == "fixed")
        return {Draw::Kind::Fixed, duration(item.second, sub, 1), 0};
    if (kind == "exponential")
        return {Draw::Kind::Exponential, duration(item.second, sub, 1), 0};
    if (!item.second.IsSequence() || item.second.size() != 2)
        refuse(item.second, sub, {"expected [LOW, HIGH]", "应写作 [下限, 上限]"});
    Draw d{Draw::Kind::Uniform, duration(item.second[0], sub, 1), duration(item.second[1], sub, 1)};
    if (d.maxMs < d.ms)
        refuse(item.second, sub, {"HIGH is below LOW", "上限小于下限"});
    return d;
}

// The frame engine's word on a template, a match or a framing.
void checked(const YAML::Node &node, const std::string &key, const std::optional<FrameProblem> &problem,
             const char *en, const char *zh)
{
    if (problem)
        refuse(node, key, {std::string(en) + ": " + problem->english, std::string(zh) + "：" + problem->chinese});
}

void checkMatch(const YAML::Node &node, const std::string &key, const Match &m, const Reading &r)
{
    if (m.kind == "message") {
        if (!r.center || !centerFrame(*r.center, m.pattern))
            refuse(node, key,
                   {"no frame named " + quoted(m.pattern) + " under center:",
                    "center: 中没有名为" + zhQuoted(m.pattern) + "的帧"});
        return;
    }
    checked(node, key, matchProblem(m), "the match does not parse", "匹配条件无法解析");
    if (r.checks.match) {
        if (const auto why = r.checks.match(m))
            refuse(node, key, {*why, *why});
    }
}

Match match(const YAML::Node &node, const std::string &key, const Reading &r)
{
    onlyKeys(node, key, {"hex", "hex_any", "text", "regex", "message"});
    if (node.size() != 1)
        refuse(node, key, {"expected one of hex, hex_any, text, regex or message",
                           "应为 hex、hex_any、text、regex 或 message 之一"});
    const auto item = *node.begin();
    Match m{item.first.Scalar(), scalar(item.second, key + "." + item.first.Scalar())};
    checkMatch(item.second, key + "." + m.kind, m, r);
    return m;
}

Tie tie(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"sent_at", "answer_at", "size"});
    for (const char *key : {"sent_at", "answer_at", "size"})
        if (!node[key])
            refuse(node, keyPath(path, key),
                   {"a tie names sent_at, answer_at and size", "tie 须写明 sent_at、answer_at 和 size"});
    Tie t;
    t.sentAt = static_cast<std::uint32_t>(number(node["sent_at"], keyPath(path, "sent_at"), 0, 65535));
    t.answerAt =
        static_cast<std::uint32_t>(number(node["answer_at"], keyPath(path, "answer_at"), 0, 65535));
    t.size = static_cast<std::uint32_t>(number(node["size"], keyPath(path, "size"), 1, 8));
    return t;
}

Framing framing(const YAML::Node &node, const Reading &r)
{
    Framing f;
    const Why kinds{"expected one of header_length, delimiter, size or gap",
                    "应为 header_length、delimiter、size 或 gap 之一"};
    if (node.IsScalar()) {
        if (node.Scalar() != "read")
            refuse(node, "framing",
                   {"expected read, or one of header_length, delimiter, size or gap",
                    "应为 read，或 header_length、delimiter、size、gap 之一"});
        return f;
    }
    onlyKeys(node, "framing", {"header_length", "delimiter", "size", "gap", "max"});
    int given = 0;
    for (const char *k : {"header_length", "delimiter", "size", "gap"})
        given += node[k] ? 1 : 0;
    if (given != 1)
        refuse(node, "framing", kinds);
    if (node["max"])
        f.limit = static_cast<std::uint64_t>(number(node["max"], "framing.max", 1, 1 << 20));
    if (node["header_length"]) {
        f.kind = "header_length";
        f.text = scalar(node["header_length"], "framing.header_length");
    } else if (node["delimiter"]) {
        f.kind = "delimiter";
        f.text = scalar(node["delimiter"], "framing.delimiter");
    } else if (node["size"]) {
        f.kind = "size";
        f.size = static_cast<std::uint64_t>(number(node["size"], "framing.size", 1, 1 << 20));
    } else {
        f.kind = "gap";
        f.gapMs = duration(node["gap"], "framing.gap", 1);
        if (f.gapMs < 1 || f.gapMs > 60000)
            refuse(node["gap"], "framing.gap", {"expected 1ms to 1m", "应为 1ms 到 1m"});
    }
    checked(node[f.kind], "framing." + f.kind, framingProblem(f), "the framing does not parse",
            "分帧方式无法解析");
    if (r.checks.framing) {
        if (const auto why = r.checks.framing(f))
            refuse(node[f.kind], "framing." + f.kind, {*why, *why});
    }
    return f;
}

std::string name(const YAML::Node &node, const std::string &path, const Why &missing)
{
    if (!node["name"])
        refuse(node, keyPath(path, "name"), missing);
    const std::string n = scalar(node["name"], keyPath(path, "name"));
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        }))
        refuse(node["name"], keyPath(path, "name"),
               {"a name is letters, digits, _ and -, got " + quoted(n),
                "名称只能由字母、数字、_ 和 - 组成，实为" + zhQuoted(n)});
    return n;
}

std::string frame(const YAML::Node &node, const std::string &path, const Reading &r, const Why &missing)
{
    if (!node["frame"])
        refuse(node, keyPath(path, "frame"), missing);
    const std::string text = scalar(node["frame"], keyPath(path, "frame"));
    checked(node["frame"], keyPath(path, "frame"), templateProblem(text), "the frame does not parse",
            "帧模板无法解析");
    if (r.checks.frame) {
        if (const auto why = r.checks.frame(text))
            refuse(node["frame"], keyPath(path, "frame"), {*why, *why});
    }
    return text;
}

Message message(const YAML::Node &node, const std::string &path, const Reading &r)
{
    onlyKeys(node, path,
             {"name", "frame", "on", "every", "jitter", "answer", "think", "expect"});
    Message m;
    m.line = lineOf(node);
    m.name = name(node, path, {"every message needs a name", "每条消息都须有 name"});
    m.frame = frame(node, path, r, {"every message needs a frame", "每条消息都须有 frame"});
    const int triggers = (node["on"] ? 1 : 0) + (node["every"] ? 1 : 0) + (node["answer"] ? 1 : 0);
    if (triggers != 1)
        refuse(node, path,
               {"a message is sent on: login, every: PERIOD or answer: MATCH, one of them",
                "消息的发送时机须为 on: login、every: 周期 或 answer: 匹配条件，三者选一"});
    if (node["on"]) {
        if (scalar(node["on"], keyPath(path, "on")) != "login")
            refuse(node["on"], keyPath(path, "on"), {"expected login", "应为 login"});
        m.on = Message::On::Login;
    } else if (node["every"]) {
        m.on = Message::On::Every;
        m.everyMs = duration(node["every"], keyPath(path, "every"), 1);
        if (m.everyMs < 1)
            refuse(node["every"], keyPath(path, "every"), {"must be at least 1ms", "至少 1ms"});
    } else {
        m.on = Message::On::Received;
        m.received = match(node["answer"], keyPath(path, "answer"), r);
    }
    if (node["jitter"]) {
        if (m.on != Message::On::Every)
            refuse(node["jitter"], keyPath(path, "jitter"), {"only with every", "只能与 every 同用"});
        m.jitterMs = duration(node["jitter"], keyPath(path, "jitter"), 1);
        if (m.jitterMs >= m.everyMs)
            refuse(node["jitter"], keyPath(path, "jitter"),
                   {"must be below the period", "须小于周期"});
    }
    if (node["think"])
        m.think = draw(node["think"], keyPath(path, "think"));
    if (node["expect"]) {
        const YAML::Node e = node["expect"];
        const std::string ep = keyPath(path, "expect");
        onlyKeys(e, ep, {"hex", "hex_any", "text", "regex", "message", "within", "tie"});
        if (!e["within"])
            refuse(e, keyPath(ep, "within"),
                   {"an expected answer needs a timeout: within: 2s", "等待应答须写明时限，如 within: 2s"});
        m.timeoutMs = duration(e["within"], keyPath(ep, "within"), 1);
        if (m.timeoutMs < 1)
            refuse(e["within"], keyPath(ep, "within"), {"must be at least 1ms", "至少 1ms"});
        int kinds = 0;
        for (const auto &item : e)
            kinds += item.first.Scalar() != "within" && item.first.Scalar() != "tie";
        if (kinds != 1)
            refuse(e, ep, {"expected one of hex, hex_any, text, regex or message, and within",
                           "应为 hex、hex_any、text、regex 或 message 之一，再加 within"});
        if (e["tie"])
            m.tie = tie(e["tie"], keyPath(ep, "tie"));
        for (const auto &item : e)
            if (item.first.Scalar() != "within" && item.first.Scalar() != "tie") {
                const std::string key = keyPath(ep, item.first.Scalar().c_str());
                Match got{item.first.Scalar(), scalar(item.second, key)};
                checkMatch(item.second, key, got, r);
                m.expect = got;
            }
        if (m.tie) {
            // A tie past either frame's end would time every answer out.
            const std::string tp = keyPath(ep, "tie");
            const auto sentSize = fixedFrameSize(m.frame);
            if (sentSize && m.tie->sentAt + m.tie->size > *sentSize)
                refuse(e["tie"]["sent_at"], keyPath(tp, "sent_at"),
                       {"sent_at " + std::to_string(m.tie->sentAt) + " + size " +
                            std::to_string(m.tie->size) + " is past the end of the " +
                            std::to_string(*sentSize) + "-byte frame sent",
                        "sent_at " + std::to_string(m.tie->sentAt) + " 加 size " +
                            std::to_string(m.tie->size) + " 超出了所发 " + std::to_string(*sentSize) +
                            " 字节的帧"});
            std::optional<std::uint64_t> answerSize;
            if (m.expect->kind == "message" && r.center)
                if (const CenterFrame *c = centerFrame(*r.center, m.expect->pattern))
                    answerSize = fixedFrameSize(c->frame);
            if (r.framing && r.framing->kind == "size")
                answerSize = answerSize ? std::min(*answerSize, r.framing->size) : r.framing->size;
            if (answerSize && m.tie->answerAt + m.tie->size > *answerSize)
                refuse(e["tie"]["answer_at"], keyPath(tp, "answer_at"),
                       {"answer_at " + std::to_string(m.tie->answerAt) + " + size " +
                            std::to_string(m.tie->size) + " is past the end of the " +
                            std::to_string(*answerSize) + "-byte answer",
                        "answer_at " + std::to_string(m.tie->answerAt) + " 加 size " +
                            std::to_string(m.tie->size) + " 超出了 " + std::to_string(*answerSize) +
                            " 字节的应答"});
        }
    }
    // {rx:NAME} copies a field of the frame answered: there must be one, and it
    // must have that field.
    for (const std::string &field : receivedFields(m.frame)) {
        const CenterFrame *answered = m.on == Message::On::Received && m.received.kind == "message" && r.center
                                          ? centerFrame(*r.center, m.received.pattern)
                                          : nullptr;
        if (!answered)
            refuse(node["frame"], keyPath(path, "frame"),
                   {"{rx:" + field + "} copies a field of the frame answered: give answer: {message: NAME}",
                    "{rx:" + field + "} 复制所应答帧的字段：须写明 answer: {message: 名称}"});
        if (!templateHasField(answered->frame, field))
            refuse(node["frame"], keyPath(path, "frame"),
                   {"{rx:" + field + "}: the frame " + quoted(answered->name) + " has no field " +
                        quoted(field),
                    "{rx:" + field + "}：帧" + zhQuoted(answered->name) + "没有字段" + zhQuoted(field)});
    }
    return m;
}

std::vector<Message> messages(const YAML::Node &node, const std::string &path, const Reading &r)
{
    if (!node.IsSequence())
        refuse(node, path, {"expected a list of messages", "应为消息的列表"});
    std::vector<Message> out;
    for (std::size_t i = 0; i < node.size(); ++i)
        out.push_back(message(node[i], path + "[" + std::to_string(i) + "]", r));
    return out;
}

std::vector<CenterFrame> center(const YAML::Node &node, const Reading &r)
{
    if (!node.IsSequence())
        refuse(node, "center", {"expected a list of frames", "应为帧的列表"});
    std::vector<CenterFrame> out;
    std::set<std::string> names;
    for (std::size_t i = 0; i < node.size(); ++i) {
        const std::string path = "center[" + std::to_string(i) + "]";
        onlyKeys(node[i], path, {"name", "frame"});
        CenterFrame c;
        c.line = lineOf(node[i]);
        c.name = name(node[i], path, {"every frame needs a name", "每个帧都须有 name"});
        c.frame = frame(node[i], path, r, {"every frame needs a frame", "每个帧都须有 frame"});
        checked(node[i]["frame"], keyPath(path, "frame"), readingProblem(c.frame),
                "the frame cannot be read", "无法按此模板识别帧");
        if (!names.insert(c.name).second)
            refuse(node[i]["name"], keyPath(path, "name"),
                   {"a second frame named " + quoted(c.name), "第二个名为" + zhQuoted(c.name) + "的帧"});
        out.push_back(std::move(c));
    }
    return out;
}

Stage stage(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"duration", "target", "arrival_rate"});
    Stage s;
    s.line = lineOf(node);
    if (!node["duration"])
        refuse(node, keyPath(path, "duration"), {"every stage needs a duration", "每个阶段都须有 duration"});
    s.seconds = duration(node["duration"], keyPath(path, "duration"), 1000) / 1000;
    if (node["target"] && node["arrival_rate"])
        refuse(node, path, {"a stage has a target or an arrival_rate, not both",
                            "阶段只能有 target 或 arrival_rate 之一，不能兼有"});
    if (node["target"])
        s.target = whole(node["target"], keyPath(path, "target"), 0);
    else if (node["arrival_rate"])
        s.arrivalRate = number(node["arrival_rate"], keyPath(path, "arrival_rate"), 0, 1e7);
    else
        refuse(node, path, {"a stage needs a target or an arrival_rate",
                            "阶段须有 target 或 arrival_rate"});
    return s;
}

Churn churn(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"per_minute", "leave", "back_after"});
    Churn c;
    if (!node["per_minute"])
        refuse(node, keyPath(path, "per_minute"),
               {"churn needs a share per minute", "churn 须写明每分钟的比例"});
    c.percentPerMinute = percent(node["per_minute"], keyPath(path, "per_minute"));
    if (const YAML::Node leave = node["leave"]) {
        const std::string lp = keyPath(path, "leave");
        c.close = c.reset = c.vanish = 0;
        if (leave.IsScalar()) {
            const std::string how = leave.Scalar();
            if (how == "close")
                c.close = 1;
            else if (how == "reset")
                c.reset = 1;
            else if (how == "vanish")
                c.vanish = 1;
            else
                refuse(leave, lp,
                       {"expected close, reset or vanish, got " + quoted(how),
                        "应为 close、reset 或 vanish，实为" + zhQuoted(how)});
        } else {
            onlyKeys(leave, lp, {"close", "reset", "vanish"});
            if (leave["close"])
                c.close = number(leave["close"], keyPath(lp, "close"), 0, 1e9);
            if (leave["reset"])
                c.reset = number(leave["reset"], keyPath(lp, "reset"), 0, 1e9);
            if (leave["vanish"])
                c.vanish = number(leave["vanish"], keyPath(lp, "vanish"), 0, 1e9);
            if (c.close + c.reset + c.vanish <= 0)
                refuse(leave, lp, {"the weights add up to nothing", "权重之和为零"});
        }
    }
    if (node["back_after"])
        c.backAfter = draw(node["back_after"], keyPath(path, "back_after"));
    return c;
}

Why tooDeep()
{
    return {"nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels",
            "嵌套超过 " + std::to_string(kMaxScenarioDepth) + " 层"};
}

// Deeper than any file of ours needs: refused before anything reads it.
void checkDepth(const YAML::Node &node, int depth)
{
    if (depth > kMaxScenarioDepth)
        refuse(node, "", tooDeep());
    if (node.IsMap())
        for (const auto &item : node)
            checkDepth(item.second, depth + 1);
    else if (node.IsSequence())
        for (const auto &item : node)
            checkDepth(item, depth + 1);
}

void parseInto(const YAML::Node &root, Scenario &s, Reading &r)
{
    if (root.IsNull())
        throw Refused{1, "", {"the file is empty: a scenario needs at least one key",
                              "文件为空：至少须有一个键"}};
    checkDepth(root, 0);
    onlyKeys(root, "",
             {"count", "first", "rate", "duration", "reply", "quiet_gap", "framing", "stages",
              "messages", "center", "churn", "profiles"});
    if (root["count"])
        s.count = whole(root["count"], "count", 1);
    if (root["first"]) {
        const std::string first = scalar(root["first"], "first");
        if (first.empty() || first.size() > 11 ||
            !std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
            refuse(root["first"], "first",
                   {"a device number is up to 11 digits, got " + quoted(first),
                    "设备编号至多 11 位数字，实为" + zhQuoted(first)});
        s.first = first;
    }
    if (root["rate"])
        s.rate = number(root["rate"], "rate", 0, 1e9);
    if (root["duration"])
        s.duration = duration(root["duration"], "duration", 1000) / 1000;
    if (root["reply"]) {
        const std::string reply = scalar(root["reply"], "reply");
        if (reply != "ok" && reply != "fail" && reply != "none")
            refuse(root["reply"], "reply",
                   {"expected ok, fail or none, got " + quoted(reply),
                    "应为 ok、fail 或 none，实为" + zhQuoted(reply)});
        s.reply = reply;
    }
    if (root["quiet_gap"]) {
        const double ms = duration(root["quiet_gap"], "quiet_gap", 1);
        if (ms < 1 || ms > 3600000)
            refuse(root["quiet_gap"], "quiet_gap", {"expected 1ms to 1h", "应为 1ms 到 1h"});
        s.quietGapMs = static_cast<int>(ms);
    }
    if (root["framing"])
        s.framing = framing(root["framing"], r);
    if (s.framing)
        r.framing = &*s.framing;
    // The center's frames first: messages name them.
    if (root["center"])
        s.center = center(root["center"], r);
    r.center = &s.center;
    if (const YAML::Node stages = root["stages"]) {
        if (!stages.IsSequence())
            refuse(stages, "stages", {"expected a list of stages", "应为阶段的列表"});
        for (std::size_t i = 0; i < stages.size(); ++i)
            s.stages.push_back(stage(stages[i], "stages[" + std::to_string(i) + "]"));
    }
    if (root["messages"])
        s.messages = messages(root["messages"], "messages", r);
    if (root["churn"])
        s.churn = churn(root["churn"], "churn");
    if (const YAML::Node profiles = root["profiles"]) {
        if (!profiles.IsSequence())
            refuse(profiles, "profiles", {"expected a list of profiles", "应为终端类型的列表"});
        if (profiles.size() > 255)
            refuse(profiles, "profiles", {"at most 255 profiles", "终端类型至多 255 个"});
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            const std::string path = "profiles[" + std::to_string(i) + "]";
            const YAML::Node p = profiles[i];
            onlyKeys(p, path, {"name", "weight", "messages"});
            Profile profile;
            if (!p["name"])
                refuse(p, keyPath(path, "name"), {"every profile needs a name", "每个终端类型都须有 name"});
            profile.name = scalar(p["name"], keyPath(path, "name"));
            if (p["weight"])
                profile.weight = number(p["weight"], keyPath(path, "weight"), 0, 1e9);
            if (p["messages"])
                profile.messages = messages(p["messages"], keyPath(path, "messages"), r);
            s.profiles.push_back(std::move(profile));
        }
        double total = 0;
        for (const Profile &p : s.profiles)
            total += p.weight;
        if (!s.profiles.empty() && total <= 0)
            refuse(profiles, "profiles", {"the weights add up to nothing", "权重之和为零"});
    }
    // A message's results are kept by name, so one name is one message.
    std::set<std::string> names;
    auto unique = [&](const Message &m, const std::string &path) {
        if (!names.insert(m.name).second)
            throw Refused{m.line, path,
                          {"a second message named " + quoted(m.name),
                           "第二条名为" + zhQuoted(m.name) + "的消息"}};
    };
    for (const Message &m : s.messages)
        unique(m, "messages");
    std::set<std::string> profileNames;
    for (std::size_t i = 0; i < s.profiles.size(); ++i) {
        if (!profileNames.insert(s.profiles[i].name).second)
            refuse(root["profiles"][i], "profiles[" + std::to_string(i) + "].name",
                   {"a second profile named " + quoted(s.profiles[i].name),
                    "第二个名为" + zhQuoted(s.profiles[i].name) + "的终端类型"});
        for (const Message &m : s.profiles[i].messages)
            unique(m, "profiles[" + std::to_string(i) + "].messages");
    }
}

} // namespace

const CenterFrame *centerFrame(const std::vector<CenterFrame> &center, const std::string &name)
{
    for (const CenterFrame &c : center)
        if (c.name == name)
            return &c;
    return nullptr;
}

const CenterFrame *centerFrame(const Scenario &s, const std::string &name)
{
    return centerFrame(s.center, name);
}

std::string errorText(const std::string &file, const ScenarioError &e, Language language)
{
    const std::string &why = language == Language::Chinese && !e.chinese.empty() ? e.chinese : e.reason;
    return file + ":" + std::to_string(e.line) + ": " + (e.key.empty() ? std::string() : e.key + ": ") +
           why;
}

bool parseScenario(const std::string &text, Scenario &out, ScenarioError &error,
                   const Checks &checks)
{
    Scenario s;
    if (text.size() > kMaxScenarioBytes) {
        error = {1, "",
                 "larger than 1 MiB (" + std::to_string(kMaxScenarioBytes) +
                     " bytes), the most a scenario file may have",
                 "文件超过 1 MiB（" + std::to_string(kMaxScenarioBytes) + " 字节），即所能读的上限"};
        return false;
    }
    Reading r{checks};
    try {
        parseInto(YAML::Load(text), s, r);
    } catch (const Refused &refused) {
        error = {refused.line, refused.key, refused.why.en, refused.why.zh};
        return false;
    } catch (const YAML::DeepRecursion &e) {
        const Why why = tooDeep();
        error = {e.mark.is_null() ? 0 : e.mark.line + 1, "", why.en, why.zh};
        return false;
    } catch (const YAML::Exception &e) {
        error = {e.mark.is_null() ? 0 : e.mark.line + 1, "", e.msg, "YAML 语法错误：" + e.msg};
        return false;
    }
    out = std::move(s);
    return true;
}

} // namespace scenario
