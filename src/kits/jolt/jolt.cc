// Bullet stand-ins: a btDiscreteDynamicsWorldMt with a dynamic-tree broad
// phase whose overlap filter asks the layer objects, box shapes with margin
// 0, masses from density and volume, velocity clamps after every step.
#include "kits/jolt/jolt.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcherMt.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolverMt.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorldMt.h>
#include <LinearMath/btThreads.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kits/jolt/bullet_threads.h"

namespace JPH {
namespace {

void* default_allocate(size_t size) { return std::malloc(size); }
void default_free(void* block) { std::free(block); }

// What the world keeps per body besides Bullet's own object.
struct BodyRecord {
  Ref<Shape> shape;
  std::unique_ptr<btDefaultMotionState> motion_state;
  std::unique_ptr<btRigidBody> body;
  ObjectLayer layer = 0;
  bool is_static = false;
  float max_linear_velocity = 0;
  float max_angular_velocity = 0;
};

// Holds a spin mutex for a scope.
class PoolLock {
 public:
  explicit PoolLock(btSpinMutex* mutex) : mutex_(mutex) { mutex_->lock(); }
  ~PoolLock() { mutex_->unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  btSpinMutex* mutex_;
};

// New manifolds join the dispatcher's list in the order the threads made
// them; sorting by body pair after every dispatch gives the islands and the
// solver the same order run after run.
//
// The manifold and algorithm pools are sized for the world's limits, so a
// step takes new ones from them rather than from the heap. Bullet's pool
// allocators take no lock in a library built without BT_THREADSAFE, and
// the dispatcher allocates from them in parallel: every pool call goes
// through one spin lock here (Bullet's, as the kit defines it; a call
// holds it for a free-list step, and new pairs are few per step).
class OrderedDispatcher : public btCollisionDispatcherMt {
 public:
  explicit OrderedDispatcher(btCollisionConfiguration* configuration)
      : btCollisionDispatcherMt(configuration, kPairGrain) {}

  btPersistentManifold* getNewManifold(const btCollisionObject* body0,
                                       const btCollisionObject* body1) override {
    PoolLock lock(&pool_mutex_);
    return btCollisionDispatcherMt::getNewManifold(body0, body1);
  }
  void releaseManifold(btPersistentManifold* manifold) override {
    PoolLock lock(&pool_mutex_);
    btCollisionDispatcherMt::releaseManifold(manifold);
  }
  void* allocateCollisionAlgorithm(int size) override {
    PoolLock lock(&pool_mutex_);
    return btCollisionDispatcherMt::allocateCollisionAlgorithm(size);
  }
  void freeCollisionAlgorithm(void* block) override {
    PoolLock lock(&pool_mutex_);
    btCollisionDispatcherMt::freeCollisionAlgorithm(block);
  }

  void dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                 btDispatcher* dispatcher) override {
    btCollisionDispatcherMt::dispatchAllCollisionPairs(pairs, info, dispatcher);
    if (m_manifoldsPtr.size() == 0) return;
    btPersistentManifold** first = &m_manifoldsPtr[0];
    std::sort(first, first + m_manifoldsPtr.size(),
              [](const btPersistentManifold* a, const btPersistentManifold* b) {
                const int a0 = a->getBody0()->getWorldArrayIndex();
                const int b0 = b->getBody0()->getWorldArrayIndex();
                if (a0 != b0) return a0 < b0;
                return a->getBody1()->getWorldArrayIndex() < b->getBody1()->getWorldArrayIndex();
              });
    for (int i = 0; i < m_manifoldsPtr.size(); ++i) m_manifoldsPtr[i]->m_index1a = i;
  }

 private:
  static constexpr int kPairGrain = 40;
  btSpinMutex pool_mutex_;
};

// The parallel solver takes the big islands when the step has threads to
// spread them over; alone, the pool's sequential solver does all islands.
class MtWorld : public btDiscreteDynamicsWorldMt {
 public:
  MtWorld(btDispatcher* dispatcher, btBroadphaseInterface* broad_phase,
          btConstraintSolverPoolMt* pool, btConstraintSolver* parallel,
          btCollisionConfiguration* configuration)
      : btDiscreteDynamicsWorldMt(dispatcher, broad_phase, pool, parallel, configuration),
        parallel_(parallel) {}
  void use_parallel_solver(bool use) { m_constraintSolverMt = use ? parallel_ : nullptr; }

 private:
  btConstraintSolver* parallel_;
};

// Pools of one manifold per contact constraint and one algorithm per body
// pair the world may hold.
btDefaultCollisionConstructionInfo construction_info(uint max_body_pairs,
                                                     uint max_contact_constraints) {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = static_cast<int>(max_contact_constraints);
  info.m_defaultMaxCollisionAlgorithmPoolSize = static_cast<int>(max_body_pairs);
  return info;
}

}  // namespace

AllocateFunction Allocate = nullptr;
FreeFunction Free = nullptr;
Factory* Factory::sInstance = nullptr;

namespace {
bool types_registered = false;
}  // namespace

void RegisterDefaultAllocator() {
  Allocate = default_allocate;
  Free = default_free;
}

void RegisterTypes() {
  // The registry exists only for the calls' shape: boxes need nothing.
  if (Factory::sInstance == nullptr) std::abort();
  types_registered = true;
}

void UnregisterTypes() { types_registered = false; }

BoxShape::BoxShape(Vec3 half_extent, float convex_radius)
    : half_extent_(half_extent), convex_radius_(convex_radius) {
  auto* box = new btBoxShape(btVector3(half_extent.x, half_extent.y, half_extent.z));
  box->setMargin(convex_radius);
  native_ = box;
}

BoxShape::~BoxShape() { delete static_cast<btBoxShape*>(native_); }

TempAllocatorImpl::TempAllocatorImpl(uint size) : size_(size), block_(Allocate(size)) {
  if (block_ == nullptr) throw std::bad_alloc();
}

TempAllocatorImpl::~TempAllocatorImpl() { Free(block_); }

struct PhysicsSystem::World : public btOverlapFilterCallback {
  const BroadPhaseLayerInterface* layers = nullptr;
  const ObjectVsBroadPhaseLayerFilter* object_vs_broad_phase = nullptr;
  const ObjectLayerPairFilter* pairs = nullptr;
  uint max_bodies = 0;
  uint64 static_pairs_passed = 0;

  btDefaultCollisionConfiguration configuration;
  OrderedDispatcher dispatcher{&configuration};
  btDbvtBroadphase broad_phase;
  // One sequential solver per thread that can share a loop.
  btConstraintSolverPoolMt solver_pool{bullet_threads::max_threads()};
  btSequentialImpulseConstraintSolverMt parallel_solver;
  std::unique_ptr<MtWorld> world;
  std::vector<std::unique_ptr<BodyRecord>> bodies;

  World(uint max_body_pairs, uint max_contact_constraints)
      : configuration(construction_info(max_body_pairs, max_contact_constraints)) {
    world = std::make_unique<MtWorld>(&dispatcher, &broad_phase, &solver_pool, &parallel_solver,
                                      &configuration);
    world->setGravity(btVector3(0, -9.81f, 0));
    // Contacts and their friction in one pass per batch: the parallel
    // solver then runs one fork-join per phase and iteration, not two.
    world->getSolverInfo().m_solverMode |= SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS;
    world->getPairCache()->setOverlapFilterCallback(this);
    world->setInternalTickCallback(&World::clamp_velocities, this, false);
  }

  ~World() override {
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it)
      world->removeRigidBody((*it)->body.get());
    world.reset();
  }

  static BodyRecord* record(btBroadphaseProxy* proxy) {
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    return static_cast<BodyRecord*>(object->getUserPointer());
  }

  // The layer filters, before any narrow-phase work on the pair.
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0,
                               btBroadphaseProxy* proxy1) const override {
    const BodyRecord* a = record(proxy0);
    const BodyRecord* b = record(proxy1);
    bool collide = object_vs_broad_phase->ShouldCollide(a->layer,
                                                        layers->GetBroadPhaseLayer(b->layer)) &&
                   object_vs_broad_phase->ShouldCollide(b->layer,
                                                        layers->GetBroadPhaseLayer(a->layer)) &&
                   pairs->ShouldCollide(a->layer, b->layer);
    if (collide && a->is_static && b->is_static)
      ++const_cast<World*>(this)->static_pairs_passed;
    return collide;
  }

  static void clamp_velocities(btDynamicsWorld* dynamics_world, btScalar) {
    auto* self = static_cast<World*>(dynamics_world->getWorldUserInfo());
    for (const auto& record : self->bodies) {
      if (record->is_static) continue;
      btRigidBody* body = record->body.get();
      btVector3 linear = body->getLinearVelocity();
      btScalar speed = linear.length();
      if (speed > record->max_linear_velocity)
        body->setLinearVelocity(linear * (record->max_linear_velocity / speed));
      btVector3 angular = body->getAngularVelocity();
      btScalar spin = angular.length();
      if (spin > record->max_angular_velocity)
        body->setAngularVelocity(angular * (record->max_angular_velocity / spin));
    }
  }
};

PhysicsSystem::PhysicsSystem() { body_interface_.system_ = this; }

PhysicsSystem::~PhysicsSystem() = default;

void PhysicsSystem::Init(uint max_bodies, uint, uint max_body_pairs, uint max_contact_constraints,
                         const BroadPhaseLayerInterface& broad_phase_layer_interface,
                         const ObjectVsBroadPhaseLayerFilter& object_vs_broad_phase_layer_filter,
                         const ObjectLayerPairFilter& object_layer_pair_filter) {
  world_ = std::make_unique<World>(max_body_pairs, max_contact_constraints);
  world_->max_bodies = max_bodies;
  world_->layers = &broad_phase_layer_interface;
  world_->object_vs_broad_phase = &object_vs_broad_phase_layer_filter;
  world_->pairs = &object_layer_pair_filter;
}

void PhysicsSystem::OptimizeBroadPhase() {
  if (world_) world_->broad_phase.optimize();
}

EPhysicsUpdateError PhysicsSystem::Update(float delta_time, int collision_steps, TempAllocator*,
                                          JobSystem* job_system) {
  if (!world_ || collision_steps < 1) return EPhysicsUpdateError::None;
  bullet_threads::Scope threads(dynamic_cast<JobSystemThreadPool*>(job_system));
  world_->world->use_parallel_solver(threads.participants() > 1);
  const btScalar step = delta_time / static_cast<float>(collision_steps);
  for (int i = 0; i < collision_steps; ++i) world_->world->stepSimulation(step, 0, step);
  return EPhysicsUpdateError::None;
}

Vec3 PhysicsSystem::GetGravity() const {
  btVector3 gravity = world_ ? world_->world->getGravity() : btVector3(0, -9.81f, 0);
  return Vec3(gravity.x(), gravity.y(), gravity.z());
}

uint PhysicsSystem::GetNumBodies() const {
  return world_ ? static_cast<uint>(world_->bodies.size()) : 0;
}

uint64 PhysicsSystem::GetStaticPairsPassed() const {
  return world_ ? world_->static_pairs_passed : 0;
}

BodyID BodyInterface::CreateAndAddBody(const BodyCreationSettings& settings,
                                       EActivation activation) {
  PhysicsSystem::World* world = system_->world_.get();
  if (world == nullptr || world->bodies.size() >= world->max_bodies) return BodyID();
  const auto* box = static_cast<const BoxShape*>(settings.GetShape());
  auto* shape = static_cast<btBoxShape*>(box->native());

  auto record = std::make_unique<BodyRecord>();
  record->shape = const_cast<BoxShape*>(box);
  record->layer = settings.mObjectLayer;
  record->is_static = settings.mMotionType == EMotionType::Static;
  record->max_linear_velocity = settings.mMaxLinearVelocity;
  record->max_angular_velocity = settings.mMaxAngularVelocity;

  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (!record->is_static) {
    Vec3 half = box->GetHalfExtent();
    mass = box->GetDensity() * 8.0f * half.x * half.y * half.z;
    shape->calculateLocalInertia(mass, inertia);
    inertia *= settings.mInertiaMultiplier;
  }
  btTransform transform;
  transform.setOrigin(btVector3(settings.mPosition.x, settings.mPosition.y, settings.mPosition.z));
  transform.setRotation(btQuaternion(settings.mRotation.x, settings.mRotation.y,
                                     settings.mRotation.z, settings.mRotation.w));
  record->motion_state = std::make_unique<btDefaultMotionState>(transform);
  btRigidBody::btRigidBodyConstructionInfo info(mass, record->motion_state.get(), shape, inertia);
  info.m_friction = settings.mFriction;
  info.m_restitution = settings.mRestitution;
  info.m_linearDamping = settings.mLinearDamping;
  info.m_angularDamping = settings.mAngularDamping;
  record->body = std::make_unique<btRigidBody>(info);
  btRigidBody* body = record->body.get();
  body->setUserPointer(record.get());
  body->setLinearVelocity(btVector3(settings.mLinearVelocity.x, settings.mLinearVelocity.y,
                                    settings.mLinearVelocity.z));
  body->setAngularVelocity(btVector3(settings.mAngularVelocity.x, settings.mAngularVelocity.y,
                                     settings.mAngularVelocity.z));
  body->setGravity(world->world->getGravity() * settings.mGravityFactor);
  if (!record->is_static) {
    if (!settings.mAllowSleeping) body->setActivationState(DISABLE_DEACTIVATION);
    else if (activation == EActivation::DontActivate) body->setActivationState(ISLAND_SLEEPING);
  }
  world->world->addRigidBody(body);
  // addRigidBody sets the world's gravity; keep the body's own factor.
  body->setGravity(world->world->getGravity() * settings.mGravityFactor);
  BodyID id(static_cast<uint32>(world->bodies.size()));
  world->bodies.push_back(std::move(record));
  return id;
}

RVec3 BodyInterface::GetPosition(BodyID id) const {
  const btVector3& origin =
      system_->world_->bodies.at(id.GetIndex())->body->getWorldTransform().getOrigin();
  return RVec3(origin.x(), origin.y(), origin.z());
}

Vec3 BodyInterface::GetLinearVelocity(BodyID id) const {
  const btVector3& velocity = system_->world_->bodies.at(id.GetIndex())->body->getLinearVelocity();
  return Vec3(velocity.x(), velocity.y(), velocity.z());
}

bool BodyInterface::IsActive(BodyID id) const {
  return system_->world_->bodies.at(id.GetIndex())->body->isActive();
}

}  // namespace JPH
