// The recording table's figures: simplify-then-retime on synthetic 6-joint recordings of an arm
// guided by hand (the trajectory tests' generator; 250 Hz, limits v 1, a 3, j 30, continuous
// motions 2.2 times slower than the limits need, 90 µrad of noise, positions rounded to 1e-4,
// 2 to 4 s), from the recordings' own sampling times, at each tolerance with exact rows and with
// the band: the median and the worst duration over the recording's own, the kept rows per
// second of recording, the largest deviation over the tolerance and the median lower bound over
// the recording: with exact rows the bound for a motion through every row exactly, with the band
// the bound for any motion within the tolerance of every row (the one that certifies a simplified
// timing; the first is no bound for it). With these settings exact rows give what real recordings
// of such an arm got (about 1.5 times the recording at 0.5 mrad, 0.74 times at 2 mrad).
//
//   recording_figures [recordings] [rate] [pace] [noise] [shapes: 0 mixed, 1 continuous, 2 moves]
//                     [ramp: seconds over which the continuous motions start and stop, 0: none]
//
// FIGURES_EACH=1 prints a line per recording as well; FIGURES_WRITE=DIR writes each recording's
// motion before noise and rounding (time, then the joints, one row per sample) to
// DIR/recording_N.csv, which bench/recording_path_optimum.py times along its own path.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordings.hpp"

namespace {

using trajectory_fixtures::record;
using trajectory_fixtures::Recording;

struct Figures {
    std::vector<double> ratios;
    std::vector<double> bounds;
    double kept = 0.0;
    double deviation = 0.0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[(n / 2) - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 20;
    const double rate = argc > 2 ? std::atof(argv[2]) : 250.0;
    const double pace = argc > 3 ? std::atof(argv[3]) : 2.2;
    const double noise_level = argc > 4 ? std::atof(argv[4]) : 9e-5;
    const int mix = argc > 5 ? std::atoi(argv[5]) : 1;
    const double ramp = argc > 6 ? std::atof(argv[6]) : 0.0;
    if (recordings < 1 || !(rate > 0.0)) {
        std::fprintf(
            stderr,
            "usage: recording_figures [recordings] [rate] [pace] [noise] [shapes] [ramp]\n");
        return 64;
    }
    if (const char* folder = std::getenv("FIGURES_WRITE")) {
        for (int index = 0; index < recordings; ++index) {
            const bool continuous = mix == 0 ? index % 2 == 1 : mix == 1;
            const double duration = 2.0 + (0.25 * (index % 9));
            // The same draws without noise and rounding: the motion the recording samples.
            const Recording clean =
                record(static_cast<std::uint64_t>(20270104 + index),
                       {6, rate, duration, 0.0, 0.0, !continuous, continuous, pace, ramp});
            const std::string name =
                std::string(folder) + "/recording_" + std::to_string(index) + ".csv";
            std::FILE* file = std::fopen(name.c_str(), "w");
            if (file == nullptr) {
                std::fprintf(stderr, "cannot write %s\n", name.c_str());
                return 1;
            }
            for (std::size_t i = 0; i < clean.times.size(); ++i) {
                std::fprintf(file, "%.17g", clean.times[i]);
                for (std::size_t j = 0; j < 6; ++j) {
                    std::fprintf(file, ",%.17g", clean.path.waypoints[(i * 6) + j]);
                }
                std::fprintf(file, "\n");
            }
            std::fclose(file);
        }
    }
    std::printf(
        "| tolerance | rows | median / recorded | worst / recorded | kept per second | "
        "largest deviation / tolerance | median bound / recorded |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const double tolerance : {0.5e-3, 2e-3}) {
        for (const int exact : {1, 0}) {
            Figures figures;
            double seconds = 0.0;
            for (int index = 0; index < recordings; ++index) {
                const bool continuous = mix == 0 ? index % 2 == 1 : mix == 1;
                const double noise = mix == 1 || index % 3 != 2 ? noise_level : 2e-5;
                const double duration = 2.0 + (0.25 * (index % 9));
                const Recording rec =
                    record(static_cast<std::uint64_t>(20270104 + index),
                           {6, rate, duration, noise, 1e-4, !continuous, continuous, pace, ramp});
                const auto& path = rec.path;
                const VeltraneTimingOptions options =
                    trajectory_fixtures::simplify_options(rec, tolerance, exact);
                std::vector<int32_t> rows(static_cast<std::size_t>(path.waypoint_count));
                VeltraneTrajectory* trajectory = nullptr;
                int32_t kept = 0;
                double deviation = 0.0;
                if (veltrane_trajectory_simplify_retime_ex(
                        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                        path.acceleration.data(), path.jerk.data(), &options, &trajectory,
                        rows.data(), &kept, &deviation) != VELTRANE_TRAJECTORY_STATUS_OK) {
                    std::fprintf(stderr, "recording %d: %s\n", index,
                                 veltrane_trajectory_last_error_message());
                    return 1;
                }
                const std::vector<double> knots = trajectory_fixtures::knots_of(trajectory);
                veltrane_trajectory_free(trajectory);
                figures.ratios.push_back((knots.back() - knots.front()) / rec.duration);
                if (std::getenv("FIGURES_EACH") != nullptr) {
                    std::printf("%d %d %g %g %d\n", index, exact, tolerance, figures.ratios.back(),
                                kept);
                }
                VeltraneTimingOptions bound_options{};
                bound_options.size = sizeof bound_options;
                bound_options.tolerance = exact == 0 ? &tolerance : nullptr;
                bound_options.tolerance_count = exact == 0 ? 1 : 0;
                double bound = 0.0;
                if (veltrane_trajectory_lower_bound_ex(
                        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                        path.acceleration.data(), path.jerk.data(), &bound_options,
                        &bound) == VELTRANE_TRAJECTORY_STATUS_OK) {
                    figures.bounds.push_back(bound / rec.duration);
                }
                figures.kept += kept;
                figures.deviation = std::max(figures.deviation, deviation / tolerance);
                seconds += rec.duration;
            }
            std::printf("| %.1f mrad | %s | %.3f | %.3f | %.1f | %.3f | %.3f |\n", tolerance * 1e3,
                        exact != 0 ? "exact" : "band", median(figures.ratios),
                        *std::max_element(figures.ratios.begin(), figures.ratios.end()),
                        figures.kept / seconds, figures.deviation, median(figures.bounds));
        }
    }
    return 0;
}
