// Our rigid-body physics kit: the calls of the game-physics workload, in the
// namespace JPH, over Bullet's multi-threaded discrete dynamics world. Boxes
// only; one world step per update; Bullet's parallel loops run on the job
// system handed to Update.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace JPH {

using uint = unsigned int;
using uint8 = uint8_t;
using uint32 = uint32_t;
using uint64 = uint64_t;

// Memory hooks. RegisterDefaultAllocator points them at the C allocator.
using AllocateFunction = void* (*)(size_t size);
using FreeFunction = void (*)(void* block);
extern AllocateFunction Allocate;
extern FreeFunction Free;
void RegisterDefaultAllocator();

// The kit's type registry: RegisterTypes needs Factory::sInstance set.
class Factory {
 public:
  static Factory* sInstance;
};
void RegisterTypes();
// Undoes RegisterTypes.
void UnregisterTypes();

constexpr float JPH_PI = 3.14159265358979323846f;

struct Vec3 {
  Vec3() = default;
  Vec3(float x, float y, float z) : x(x), y(y), z(z) {}
  static Vec3 sZero() { return Vec3(0, 0, 0); }
  float GetX() const { return x; }
  float GetY() const { return y; }
  float GetZ() const { return z; }
  float x = 0, y = 0, z = 0;
};
using RVec3 = Vec3;

struct Quat {
  static Quat sIdentity() { return Quat{0, 0, 0, 1}; }
  float x = 0, y = 0, z = 0, w = 1;
};

using ObjectLayer = uint16_t;

// A broad-phase layer: an 8-bit value.
class BroadPhaseLayer {
 public:
  BroadPhaseLayer() = default;
  constexpr explicit BroadPhaseLayer(uint8 value) : value_(value) {}
  constexpr uint8 GetValue() const { return value_; }
  constexpr bool operator==(const BroadPhaseLayer& other) const { return value_ == other.value_; }
  constexpr bool operator!=(const BroadPhaseLayer& other) const { return value_ != other.value_; }

 private:
  uint8 value_ = 0xff;
};

// Which broad-phase layer each object layer lives in.
class BroadPhaseLayerInterface {
 public:
  virtual ~BroadPhaseLayerInterface() = default;
  virtual uint GetNumBroadPhaseLayers() const = 0;
  virtual BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer layer) const = 0;
  virtual const char* GetBroadPhaseLayerName(BroadPhaseLayer layer) const = 0;
};

// Whether an object layer may collide with a broad-phase layer.
class ObjectVsBroadPhaseLayerFilter {
 public:
  virtual ~ObjectVsBroadPhaseLayerFilter() = default;
  virtual bool ShouldCollide(ObjectLayer layer, BroadPhaseLayer broad_phase_layer) const = 0;
};

// Whether two object layers may collide.
class ObjectLayerPairFilter {
 public:
  virtual ~ObjectLayerPairFilter() = default;
  virtual bool ShouldCollide(ObjectLayer first, ObjectLayer second) const = 0;
};

// Intrusively counted objects; Ref holds one count.
class RefTarget {
 public:
  virtual ~RefTarget() = default;
  void AddRef() const { ++count_; }
  void Release() const {
    if (--count_ == 0) delete this;
  }

 private:
  mutable std::atomic<uint32> count_{0};
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* object) : object_(object) {  // NOLINT: implicit as in the kit
    if (object_) object_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref& operator=(const Ref& other) {
    Ref copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->Release();
  }
  T* operator->() const { return object_; }
  T* GetPtr() const { return object_; }
  operator T*() const { return object_; }  // NOLINT

 private:
  T* object_ = nullptr;
};

class Shape : public RefTarget {};

// A box of half extents `half_extent`. The convex radius must be 0 here
// (sharp edges); the density is 1000 kg/m^3 unless set.
class BoxShape : public Shape {
 public:
  explicit BoxShape(Vec3 half_extent, float convex_radius = 0.0f);
  ~BoxShape() override;
  Vec3 GetHalfExtent() const { return half_extent_; }
  float GetConvexRadius() const { return convex_radius_; }
  float GetDensity() const { return density_; }
  void SetDensity(float density) { density_ = density; }
  // The Bullet shape behind it (kit-internal).
  void* native() const { return native_; }

 private:
  Vec3 half_extent_;
  float convex_radius_;
  float density_ = 1000.0f;
  void* native_;
};

enum class EMotionType : uint8 { Static, Kinematic, Dynamic };
enum class EActivation { Activate, DontActivate };
enum class EMotionQuality : uint8 { Discrete, LinearCast };
enum class EAllowedDOFs : uint8 { All = 0b111111 };

struct CollisionGroup {
  static constexpr uint32 cInvalidGroup = ~uint32(0);
  uint32 group = cInvalidGroup;
  uint32 sub_group = cInvalidGroup;
};

// How a body is made; the defaults are those the game-physics scene relies
// on (friction 0.2, no restitution, damping 0.05, 500 m/s, 15 pi rad/s).
class BodyCreationSettings {
 public:
  BodyCreationSettings() = default;
  BodyCreationSettings(const Shape* shape, RVec3 position, Quat rotation, EMotionType motion_type,
                       ObjectLayer object_layer)
      : mPosition(position),
        mRotation(rotation),
        mObjectLayer(object_layer),
        mMotionType(motion_type),
        shape_(const_cast<Shape*>(shape)) {}

  const Shape* GetShape() const { return shape_.GetPtr(); }

  RVec3 mPosition = RVec3::sZero();
  Quat mRotation = Quat::sIdentity();
  Vec3 mLinearVelocity = Vec3::sZero();
  Vec3 mAngularVelocity = Vec3::sZero();
  uint64 mUserData = 0;
  ObjectLayer mObjectLayer = 0;
  CollisionGroup mCollisionGroup;
  EMotionType mMotionType = EMotionType::Dynamic;
  EAllowedDOFs mAllowedDOFs = EAllowedDOFs::All;
  bool mAllowDynamicOrKinematic = false;
  bool mIsSensor = false;
  bool mCollideKinematicVsNonDynamic = false;
  bool mUseManifoldReduction = true;
  bool mApplyGyroscopicForce = false;
  EMotionQuality mMotionQuality = EMotionQuality::Discrete;
  bool mEnhancedInternalEdgeRemoval = false;
  bool mAllowSleeping = true;
  float mFriction = 0.2f;
  float mRestitution = 0.0f;
  float mLinearDamping = 0.05f;
  float mAngularDamping = 0.05f;
  float mMaxLinearVelocity = 500.0f;
  float mMaxAngularVelocity = 0.25f * JPH_PI * 60.0f;
  float mGravityFactor = 1.0f;
  float mInertiaMultiplier = 1.0f;

 private:
  Ref<Shape> shape_;
};

class BodyID {
 public:
  BodyID() = default;
  explicit BodyID(uint32 index) : index_(index) {}
  uint32 GetIndex() const { return index_; }
  bool IsInvalid() const { return index_ == cInvalid; }
  static constexpr uint32 cInvalid = ~uint32(0);

 private:
  uint32 index_ = cInvalid;
};

class PhysicsSystem;

// Adds bodies to its system and reads their state.
class BodyInterface {
 public:
  // Creates the body and adds it to the world; an invalid id when the body
  // table is full.
  BodyID CreateAndAddBody(const BodyCreationSettings& settings, EActivation activation);
  RVec3 GetPosition(BodyID id) const;
  Vec3 GetLinearVelocity(BodyID id) const;
  bool IsActive(BodyID id) const;

 private:
  friend class PhysicsSystem;
  PhysicsSystem* system_ = nullptr;
};

// Scratch memory of the updates: one block from the Allocate hook.
class TempAllocator {
 public:
  virtual ~TempAllocator() = default;
};

class TempAllocatorImpl : public TempAllocator {
 public:
  explicit TempAllocatorImpl(uint size);
  ~TempAllocatorImpl() override;
  uint GetSize() const { return size_; }

 private:
  uint size_;
  void* block_;
};

class JobSystem {
 public:
  virtual ~JobSystem() = default;
  virtual int GetMaxConcurrency() const = 0;
};

// Starts `num_threads` worker threads (-1: one fewer than the processors).
// Update spreads the physics' parallel loops over them and the thread that
// calls it; with 0 workers everything runs on the calling thread.
class JobSystemThreadPool : public JobSystem {
 public:
  // Called once per chunk [begin, end); `chunk` numbers the chunks from 0.
  using ChunkFunction = void (*)(void* context, int begin, int end, int chunk);
  // At most this many threads (workers and caller) share a loop; further
  // workers stay idle.
  static constexpr int kMaxParticipants = 64;
  // A loop's chunks per participant at most: slack for a late thread.
  static constexpr int kChunksPerParticipant = 4;

  JobSystemThreadPool(uint max_jobs, uint max_barriers, int num_threads = -1);
  // Ends the workers; no loop may be running.
  ~JobSystemThreadPool() override;
  JobSystemThreadPool(const JobSystemThreadPool&) = delete;
  JobSystemThreadPool& operator=(const JobSystemThreadPool&) = delete;
  int GetMaxConcurrency() const override { return GetNumThreads() + 1; }
  int GetNumThreads() const;
  // The threads that share a loop: the calling thread and the workers, at
  // most kMaxParticipants.
  int GetParticipants() const;
  // How many chunks ParallelFor cuts [0, count) into for `grain`: 0 for an
  // empty range, at most kChunksPerParticipant per participant, each at
  // least `grain` items.
  int ChunkCount(int count, int grain) const;
  // Runs `body` over [begin, end) in ChunkCount(end - begin, grain) chunks
  // on the workers and the calling thread and returns when all are done.
  // A call from inside a chunk, or while another thread's loop runs, runs
  // its chunks inline on the calling thread. Returns the chunk count.
  int ParallelFor(int begin, int end, int grain, ChunkFunction body, void* context);
  // Chunks each thread has run since construction: the calling threads
  // first (together), then worker 1, 2, ...
  std::vector<uint64> GetChunksRun() const;
  // The calling thread's place in its pool: 1..workers on a worker, 0 on
  // any other thread.
  static int CurrentThreadIndex();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

enum class EPhysicsUpdateError : uint32 { None = 0, ManifoldCacheFull = 1, BodyPairCacheFull = 2 };

class PhysicsSystem {
 public:
  PhysicsSystem();
  ~PhysicsSystem();
  PhysicsSystem(const PhysicsSystem&) = delete;
  PhysicsSystem& operator=(const PhysicsSystem&) = delete;

  // Creates the world (gravity 9.81 m/s^2 along -Y) with room for
  // `max_bodies` bodies; the layer objects must outlive the system. The
  // filters run before the narrow phase, for both orders of a pair.
  void Init(uint max_bodies, uint num_body_mutexes, uint max_body_pairs,
            uint max_contact_constraints,
            const BroadPhaseLayerInterface& broad_phase_layer_interface,
            const ObjectVsBroadPhaseLayerFilter& object_vs_broad_phase_layer_filter,
            const ObjectLayerPairFilter& object_layer_pair_filter);
  BodyInterface& GetBodyInterface() { return body_interface_; }
  // Rebuilds the broad phase's tree once the bodies are in.
  void OptimizeBroadPhase();
  // Advances the world by `delta_time` in `collision_steps` equal steps.
  EPhysicsUpdateError Update(float delta_time, int collision_steps, TempAllocator* temp_allocator,
                             JobSystem* job_system);
  Vec3 GetGravity() const;
  uint GetNumBodies() const;
  // Pairs of two bodies in non-moving layers that got past the filters:
  // 0 when the filters work.
  uint64 GetStaticPairsPassed() const;

 private:
  friend class BodyInterface;
  struct World;
  std::unique_ptr<World> world_;
  BodyInterface body_interface_;
};

}  // namespace JPH
