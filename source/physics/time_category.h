#pragma once

namespace veldrin::phys {

// The simulation's time sampler as physics sees it: the sensor work of a
// step is booked under its own category. The simulation implements it;
// without one nothing is booked.
class TimeCategorySampler {
 public:
  // "update sensors".
  static constexpr int kUpdateSensors = 2;

  virtual ~TimeCategorySampler() = default;
  // Makes `category` current and answers the one it replaced.
  virtual int ExchangeTimeCategory(int category) = 0;
};

// Books the scope under a category and puts the previous one back.
class TimeCategoryScope {
 public:
  TimeCategoryScope(TimeCategorySampler* sampler, int category) : sampler_(sampler) {
    if (sampler_) previous_ = sampler_->ExchangeTimeCategory(category);
  }
  ~TimeCategoryScope() {
    if (sampler_) sampler_->ExchangeTimeCategory(previous_);
  }
  TimeCategoryScope(const TimeCategoryScope&) = delete;
  TimeCategoryScope& operator=(const TimeCategoryScope&) = delete;

 private:
  TimeCategorySampler* sampler_;
  int previous_ = 0;
};

}  // namespace veldrin::phys
