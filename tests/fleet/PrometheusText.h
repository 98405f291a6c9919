#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A strict reader of Prometheus' text exposition format (version 0.0.4), for
// the tests: anything the format does not allow throws, naming the line.
// Histograms are checked as well: their buckets ascend in "le", are
// cumulative, end with "+Inf" and agree with _count.
class PrometheusText
{
public:
    struct Sample
    {
        std::string name;
        std::map<std::string, std::string> labels;
        double value = 0;
    };
    struct Family
    {
        std::string name;
        std::string type = "untyped";
        std::string help;
        std::vector<Sample> samples;
    };

    explicit PrometheusText(const std::string &text); // throws std::runtime_error

    const std::vector<Family> &families() const { return families_; }
    const Family &family(const std::string &name) const; // throws when absent
    // The value of the one sample of that name and labels; throws when absent.
    double value(const std::string &sample,
                 const std::map<std::string, std::string> &labels = {}) const;

private:
    void checkHistogram(const Family &f) const;
    std::vector<Family> families_;
};
