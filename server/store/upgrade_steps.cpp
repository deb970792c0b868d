/*
 * Keeps the process's list of data upgrade steps and runs them against a database. One mutex
 * guards the list, and a step is known by its name alone.
 */
#include "server/store/upgrade_steps.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace oske::store {

namespace {

struct NamedStep {
  std::string name;
  UpgradeStep step;
};

struct Registry {
  std::mutex mutex;
  std::vector<NamedStep> steps;
};

// Built on first use: steps may be added from static initialisers of other files.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void add_upgrade_step(const std::string& name, UpgradeStep step) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const bool known =
      std::any_of(r.steps.begin(), r.steps.end(), [&](const NamedStep& added) { return added.name == name; });
  if (!known) r.steps.push_back({name, step});
}

bool upgrade_steps_added() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return !r.steps.empty();
}

void run_upgrade_steps(Db& db) {
  std::vector<NamedStep> steps;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The steps run from a copy, after the lock is released, so a step that itself calls
    // add_upgrade_step does not block on the mutex; its addition is left for the next run.
    steps = r.steps;
  }
  for (const NamedStep& s : steps) s.step(db);
}

}  // namespace oske::store
