#pragma once

#include "Scenario.h"

#include "frames/FrameDecoder.h"
#include "frames/FrameSplitter.h"
#include "frames/FrameTemplate.h"

#include <QString>

#include <memory>
#include <variant>
#include <vector>

// A protocol file as the window uses it: the framing that finds the frames
// in both directions, and the named templates that name and read them (the
// center's frames for what comes in, the terminal's messages for what goes
// out). Keys only the fleet uses are read and left alone.
class Protocol
{
public:
    struct Named
    {
        QString name;
        FrameTemplate frame;
    };
    // What a frame is: the first template that reads it, or the first whose
    // fixed bytes it has though a length or checksum is wrong; index -1: none.
    struct Identified
    {
        int index = -1;
        DecodedFrame decoded;
    };

    // The file read and checked; on failure the reason as "FILE:LINE: key: reason",
    // in Chinese (the file by its name).
    static std::variant<std::shared_ptr<const Protocol>, QString> load(const QString &path);
    static std::variant<std::shared_ptr<const Protocol>, QString> fromText(const std::string &text,
                                                                          const QString &path);

    const QString &path() const { return path_; }
    QString fileName() const;
    const scenario::Scenario &scenario() const { return scenario_; }
    const FrameSplitter &splitter() const { return splitter_; }
    double gapMs() const { return gapMs_; } // framing by an idle gap; 0 otherwise
    bool perRead() const { return splitter_.kind() == FrameSplitter::Kind::PerRead; }
    const std::vector<Named> &center() const { return center_; }
    const std::vector<Named> &messages() const { return messages_; }
    // The same messages as the file gives them, expectations and all.
    const std::vector<scenario::Message> &messageDefinitions() const { return definitions_; }

    // A received frame by the center's templates, a sent one by the messages'.
    // Words: the fields and reasons in words too (for a row shown); without,
    // the verdict alone, for every frame that comes.
    Identified identify(QByteArrayView frame, bool sent, int deviceWidth = 11, bool words = true) const;

private:
    Protocol() = default;

    QString path_;
    scenario::Scenario scenario_;
    FrameSplitter splitter_ = FrameSplitter::perRead();
    double gapMs_ = 0;
    std::vector<Named> center_;
    std::vector<Named> messages_;
    std::vector<scenario::Message> definitions_;
};
