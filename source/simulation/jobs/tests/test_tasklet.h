#pragma once

#include <functional>
#include <memory>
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
    const std::shared_ptr<Tasklet> self = keepAlive ? KeepAlive() : nullptr;
    Tasklet::Work(now, flag);
    if (ran_) ran_->push_back(GetName());
    if (onWork) onWork(*this);
  }

  std::function<void(TestTasklet&)> onWork;
  bool keepAlive = false;  // as a job whose owner may let go during Work
  const TaskSlot slotWhenBuilt;

 private:
  std::vector<std::string>* ran_;
};

}  // namespace veldrin::simulation::testing
