// Modules and the text filters, word generators and migrators they provide.
#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocalsession.h"
#include "local/kdbmodule.h"
#include "local/kdbstatementframe.h"

namespace kdb {

namespace {

// The module a provider names must exist and be a library of the provider's type.
void CheckProviderModule(TKDBConfig& config, const std::string& module_name, TKDBModuleType type) {
  CheckModuleLibrary(*config.Modules().Find(module_name, true), type);
}

TKDBConfigObjects& ProvidersOf(TKDBConfig& config, TKDBConfigObjectKind kind) {
  if (kind == ckMigrator) return config.Migrators();
  return config.WordGenerators();
}

TKDBModuleType TypeOf(TKDBConfigObjectKind kind) { return kind == ckMigrator ? mtMigrator : mtWordGenerator; }

}  // namespace

void CheckModuleNotReferenced(TKDBConfig& config, const TKDBModule& module, const std::string& operation) {
  const auto check = [&](const TKDBConfigObject& provider, const std::string& module_name) {
    if (SameText(module_name, module.Name())) {
      RaiseError(emReferenced, {module.KindName(), module.Name(), operation, provider.KindName(), provider.Name()});
    }
  };
  for (int32_t i = 0; i < config.TextFilters().Count(); ++i) {
    check(config.TextFilters().At(i), config.TextFilters().At(i).ModuleName());
  }
  for (int32_t i = 0; i < config.WordGenerators().Count(); ++i) {
    check(config.WordGenerators().At(i), config.WordGenerators().At(i).ModuleName());
  }
  for (int32_t i = 0; i < config.Migrators().Count(); ++i) {
    check(config.Migrators().At(i), config.Migrators().At(i).ModuleName());
  }
}

void TKDBLocalSessionManager::CreateModule(const TKDBModuleParams& params) {
  CheckConfigurationStatement("CREATE MODULE " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBModules& modules = config_->Modules();
  std::unique_ptr<TKDBConfigObject> created = modules.CreateMember();
  auto& module = static_cast<TKDBModule&>(*created);
  module.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, module.KindName(), params.name));
  if (params.description) module.SetDescription(*params.description);
  if (params.file_path) module.SetFilePath(*params.file_path);
  CheckModuleLibrary(module);
  module.SetModuleNumber(
      LowestFreeNumber(modules.Count(), [&](int32_t i) { return modules.At(i).ModuleNumber(); }));
  modules.Add(std::move(created));
  update.Commit();
}

void TKDBLocalSessionManager::AlterModule(const TKDBModuleParams& params) {
  CheckConfigurationStatement("ALTER MODULE " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBModule& module = *config_->Modules().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, module.KindName(), module.Name()));
  module.CheckNotSystem();
  if (params.description) module.SetDescription(*params.description);
  if (params.file_path) module.SetFilePath(*params.file_path);
  CheckModuleLibrary(module);
  update.Commit();
}

void TKDBLocalSessionManager::CreateTextFilter(const TKDBTextFilterParams& params) {
  CheckConfigurationStatement("CREATE TEXT FILTER " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBTextFilters& filters = config_->TextFilters();
  std::unique_ptr<TKDBConfigObject> created = filters.CreateMember();
  auto& filter = static_cast<TKDBTextFilter&>(*created);
  filter.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, filter.KindName(), params.name));
  if (params.description) filter.SetDescription(*params.description);
  if (params.filter_type) filter.SetFilterType(*params.filter_type);
  if (params.module_name) filter.SetModuleName(*params.module_name);
  CheckProviderModule(*config_, filter.ModuleName(), mtTextFilter);
  filters.Add(std::move(created));
  update.Commit();
}

void TKDBLocalSessionManager::AlterTextFilter(const TKDBTextFilterParams& params) {
  CheckConfigurationStatement("ALTER TEXT FILTER " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBTextFilter& filter = *config_->TextFilters().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, filter.KindName(), filter.Name()));
  filter.CheckNotSystem();
  if (params.description) filter.SetDescription(*params.description);
  if (params.filter_type) filter.SetFilterType(*params.filter_type);
  if (params.module_name) filter.SetModuleName(*params.module_name);
  CheckProviderModule(*config_, filter.ModuleName(), mtTextFilter);
  update.Commit();
}

void TKDBLocalSessionManager::CreateModuleObject(const TKDBModuleObjectParams& params) {
  const std::string kind_word = ConfigObjectKindName(params.kind);
  CheckConfigurationStatement("CREATE " + UpperText(kind_word) + " " + params.name);
  TKDBConfigUpdate update(*this);
  TKDBConfigObjects& providers = ProvidersOf(*config_, params.kind);
  std::unique_ptr<TKDBConfigObject> created = providers.CreateMember();
  auto& provider = static_cast<TKDBModuleObject&>(*created);
  provider.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, provider.KindName(), params.name));
  if (params.description) provider.SetDescription(*params.description);
  if (params.module_name) provider.SetModuleName(*params.module_name);
  CheckProviderModule(*config_, provider.ModuleName(), TypeOf(params.kind));
  providers.Add(std::move(created));
  update.Commit();
}

void TKDBLocalSessionManager::AlterModuleObject(const TKDBModuleObjectParams& params) {
  const std::string kind_word = ConfigObjectKindName(params.kind);
  CheckConfigurationStatement("ALTER " + UpperText(kind_word) + " " + params.name);
  TKDBConfigUpdate update(*this);
  auto& provider = static_cast<TKDBModuleObject&>(*ProvidersOf(*config_, params.kind).FindByName(params.name, true));
  update.Start(ObjectStatusTexts(kAlterWords, provider.KindName(), provider.Name()));
  provider.CheckNotSystem();
  if (params.description) provider.SetDescription(*params.description);
  if (params.module_name) provider.SetModuleName(*params.module_name);
  CheckProviderModule(*config_, provider.ModuleName(), TypeOf(params.kind));
  update.Commit();
}

void TKDBLocalSessionManager::DropModuleFamily(TKDBConfigObjectKind kind, const std::string& name,
                                               const std::string& /*operation*/) {
  TKDBConfigUpdate update(*this);
  TKDBConfigObjects& collection = kind == ckModule       ? static_cast<TKDBConfigObjects&>(config_->Modules())
                                  : kind == ckTextFilter ? static_cast<TKDBConfigObjects&>(config_->TextFilters())
                                                         : ProvidersOf(*config_, kind);
  TKDBConfigObject& object = *collection.FindByName(name, true);
  update.Start(ObjectStatusTexts(kDropWords, object.KindName(), object.Name()));
  object.CheckNotSystem();
  if (kind == ckModule) CheckModuleNotReferenced(*config_, static_cast<TKDBModule&>(object), "dropped");
  object.CheckNotReferenced("dropped");
  collection.DeleteAt(object.Position());
  update.Commit();
}

}  // namespace kdb
