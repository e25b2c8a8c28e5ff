# Which subsystems each part of the tree may use, in one place. The runner's
# libraries link exactly these (runner_add_subsystem), and the layering test
# (check_layers.cmake) fails when a file includes a header from any other
# folder of the runner, or a header in another part's internal/ folder. A
# part always uses its own folder.
#
# platform:  the operating-system seam; nothing else of ours.
# debugging: stack capture, symbolising, the all-thread dump, the crash
#            handlers and their reports; only the platform.
# recorders: what runs inside hooked functions (allocation counters and
#            sampler, CPU sampler, wait recorder); they capture stacks.
# text:      writing and formatting text; only the platform.
# cli:       the options; the phases and the service below them read them.
# match:     name patterns and list mode, a service the phases use.
# trace:     the execution tracer; every phase may record events into it.
#            Its writer marks itself as a recorder thread (debugging).
# crash:     panics and the ways a run ends as a crash, and what runs now,
#            which the recorders label their samples with.
# examples, bench_phase: the phases. They use cli's options but not each
#            other.
# profile:   set-up and wrap-up, and the profiles the recorders feed.
# main:      the entry and the run order. Nothing uses it but entries.
set(RUNNER_USES_platform "")
set(RUNNER_USES_debugging platform)
set(RUNNER_USES_recorders debugging platform)
set(RUNNER_USES_text platform)
set(RUNNER_USES_trace debugging text platform)
set(RUNNER_USES_cli text platform)
set(RUNNER_USES_match cli text platform)
set(RUNNER_USES_crash trace recorders debugging text platform)
set(RUNNER_USES_examples cli match crash trace text platform)
set(RUNNER_USES_bench_phase cli match crash trace recorders text platform)
set(RUNNER_USES_profile cli crash trace recorders debugging text platform)
set(RUNNER_USES_main profile bench_phase examples match cli crash trace recorders debugging text
  platform)

# Outside runner/. e2e holds entries of its own (fixture runners), so it may
# use main. `content` is the runner's content beside the library
# (storage/sharding/sharding_test*, sharding_bench_test.cc); `sharding` is
# the library itself, which includes nothing of the runner; `benchmarks` is
# the top-level bench/ folder.
set(RUNNER_USES_e2e main profile bench_phase examples match cli crash trace recorders debugging
  text platform)
set(RUNNER_USES_content bench_phase text)
set(RUNNER_USES_sharding "")
set(RUNNER_USES_benchmarks bench_phase trace recorders debugging platform)
