#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simulation/jobs/tasklet.h"

namespace veldrin::simulation::testing {

// A tasklet whose Work appends its name to a shared record and then runs
// whatever the test hands it.
class TestTasklet : public Tasklet {
 public:
  TestTasklet(TaskScheduler& scheduler, const std::string& name, std::vector<std::string>* ran,
              float priority = 0.0f, bool active = false)
      : Tasklet(scheduler, name), slotWhenBuilt(GetSlot()), ran_(ran) {
    SetPriority(priority);
    if (active) SetStatus(ACTIVE);
  }

  std::string GetProgress() const override { return "testing"; }
  void Work(int now, bool flag) override {
    Tasklet::Work(now, flag);
    if (ran_) ran_->push_back(GetName());
    if (onWork) onWork(*this);
  }

  std::function<void(TestTasklet&)> onWork;
  const TaskSlot slotWhenBuilt;

 private:
  std::vector<std::string>* ran_;
};

}  // namespace veldrin::simulation::testing
